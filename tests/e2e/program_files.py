"""Program files for the program-update tests, for the machine the build runs on.

`relay()` is the build's small program (plenwick_relay): installed in the
terminal's place, it becomes the build's plenwick with its arguments, so the
restart after an update comes back (it says "plenwick_relay:" on its way).
`small_program()` is a well-formed ELF program of this machine of a few bytes
that is never run. The others are files a program check must refuse, each
meant to get its checksum trailer like a good one. The ELF layout is that of
the System V ABI (e_ident, e_type at 16, e_machine at 18, ...)."""
import os
import struct

from e2e_support import BUILD

RELAY = os.path.join(BUILD, "plenwick_relay")
IEC_WRITE_MAX = 0x200000   # the longest program an IEC 101/104 write takes is one byte less
TRANSFER_MAX = 4194304     # the private file transfer's longest file

E_MACHINE = 18
EM_ARM, EM_X86_64 = 40, 62


def crc16(body):
    """The stored files' CRC-16: reflected polynomial 0xA001, initial 0, no
    final XOR; 0x5678 for data all zero."""
    crc = 0
    for b in body:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    if not any(body):
        crc = 0x5678
    return crc


def with_trailer(body, high_first=True):
    """`body` and its CRC: high byte first (the program and its modules) or
    low byte first (the other kinds)."""
    c = crc16(body)
    return bytes(body) + (bytes([c >> 8, c & 0xFF]) if high_first else bytes([c & 0xFF, c >> 8]))


def target():
    """(class, data, machine) of the build's program: 1 or 2, 1 (LSB) or 2 (MSB)."""
    with open(os.path.join(BUILD, "plenwick"), "rb") as f:
        h = f.read(20)
    assert h[:4] == b"\x7fELF", "the build's program is no ELF file"
    order = ">" if h[5] == 2 else "<"
    return h[4], h[5], struct.unpack(order + "H", h[E_MACHINE:E_MACHINE + 2])[0]


def relay():
    with open(RELAY, "rb") as f:
        return f.read()


def small_program(payload=b""):
    """The ELF header, one program header (PT_LOAD over the whole file) and
    `payload`: a position-independent program (ET_DYN) of this machine."""
    cls, data, machine = target()
    o = ">" if data == 2 else "<"
    if cls == 2:
        eh, ph = 64, 56
        head = struct.pack(o + "HHIQQQIHHHHHH", 3, machine, 1, eh + ph, eh, 0, 0, eh, ph, 1, 64, 0, 0)
        total = eh + ph + len(payload)
        seg = struct.pack(o + "IIQQQQQQ", 1, 5, 0, 0, 0, total, total, 0x1000)
    else:
        eh, ph = 52, 32
        head = struct.pack(o + "HHIIIIIHHHHHH", 3, machine, 1, eh + ph, eh, 0, 0, eh, ph, 1, 40, 0, 0)
        total = eh + ph + len(payload)
        seg = struct.pack(o + "IIIIIIII", 1, 0, 0, 0, total, total, 5, 0x1000)
    ident = b"\x7fELF" + bytes([cls, data, 1]) + bytes(9)
    return ident + head + seg + bytes(payload)


def other_machine(elf):
    """`elf` with e_machine naming another machine."""
    o = ">" if elf[5] == 2 else "<"
    now = struct.unpack(o + "H", elf[E_MACHINE:E_MACHINE + 2])[0]
    return elf[:E_MACHINE] + struct.pack(o + "H", EM_X86_64 if now == EM_ARM else EM_ARM) + elf[E_MACHINE + 2:]


def garbage(n=317, seed=1):
    """n bytes that mean nothing (the same every run)."""
    out, x = bytearray(), seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append(x >> 24)
    return bytes(out)


TEXT = ("#!/bin/sh\n# replacement program\nexec '%s' \"$@\"\n" % os.path.abspath(
    os.path.join(BUILD, "plenwick"))).encode()


def not_programs():
    """(what, body) of files that are not a program of this machine: each gets
    a right checksum and must still be refused."""
    r = relay()
    return [
        ("garbage", garbage()),
        ("a text file", TEXT),
        ("another machine's program", other_machine(r)),
        ("a cut program", r[:len(r) // 2]),
    ]
