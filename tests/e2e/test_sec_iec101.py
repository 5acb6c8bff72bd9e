"""Chip security ("加密功能" = 2) on a serial IEC 101 line of the whole
terminal: channel 0 ("/dev/ttyAS6", unbalanced) is a pseudo-terminal; the
master authenticates without a gateway (0x50, 0x52), resets the link and
interrogates inside security frames (fixed frames plain, data encrypted with
SM4 under its random number). A maintenance-protocol channel (protocol 9,
channel 1 on "/dev/ttyAS4") stays plain. The chip stand-in runs beside the
terminal with a key set made here with openssl."""
import hashlib
import os
import select
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import BUILD, Terminal, decode_101  # noqa: E402
from program_files import small_program  # noqa: E402
from sec_master import (KeySet, error_frame, start_chip, iv_of, local_time6, mgmt, msg_body, pack, sm2_sign,  # noqa: E402
                        sm2_verify, sm4)

ADDR = 1


def fixed(ctrl):
    u = bytes([ctrl, ADDR & 0xFF, ADDR >> 8])
    return b"\x10" + u + bytes([sum(u) & 0xFF]) + b"\x16"


def var(ctrl, ti, vsq, cot, obj):
    u = bytes([ctrl, ADDR & 0xFF, ADDR >> 8, ti, vsq, cot, 0, ADDR & 0xFF, ADDR >> 8]) + bytes(obj)
    return bytes([0x68, len(u), len(u), 0x68]) + u + bytes([sum(u) & 0xFF, 0x16])


class SecLine:
    """The master's end of the pseudo-terminal, split into security frames."""

    def __init__(self, fd, sm4_key):
        self.fd, self.sm4_key = fd, sm4_key
        self.buf = b""
        self.iv = None
        self.log = []   # ("o", IEC 101 frame) of every protocol message the terminal sent

    def send(self, f):
        os.write(self.fd, f)

    def frame(self, timeout=3.0):
        """(frame, plain text from offset 6) or None."""
        end = time.monotonic() + timeout
        while True:
            while self.buf and self.buf[0] != 0xEB:
                self.buf = self.buf[1:]
            if len(self.buf) >= 4:
                n = (self.buf[1] << 8 | self.buf[2]) + 6
                if len(self.buf) >= n:
                    f, self.buf = self.buf[:n], self.buf[n:]
                    assert f[3] == 0xEB and f[-1] == 0xD7 and sum(f[4:-2]) & 0xFF == f[-2], f.hex()
                    p = f[6:-2]
                    if f[5] & 0x08:
                        p = sm4(self.sm4_key, self.iv, p, decrypt=True)
                    if p and p[0] < 0x1F and len(p) >= 2:
                        self.log.append(("o", p[2:2 + p[1]]))
                    return f, p
            left = end - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                try:
                    self.buf += os.read(self.fd, 4096)
                except OSError:
                    time.sleep(0.05)

    def ask(self, msg, encrypted=False, timeout=3.0):
        """Sends one IEC 101 frame as type 0; the message of the reply and whether it came encrypted."""
        if encrypted:
            self.send(pack(0x00, 0x09, sm4(self.sm4_key, self.iv, msg_body(0, msg))))
        else:
            self.send(pack(0x00, 0x01, msg_body(0, msg)))
        r = self.frame(timeout)
        if r is None:
            return None, None
        f, p = r
        if p[0] == 0x1F:
            return p, None
        return p[2:2 + p[1]], bool(f[5] & 0x08)


class SecIec101Test(unittest.TestCase):
    def test_master_on_channel_0_and_plain_maintenance_channel(self):
        with Terminal() as t:
            ks = KeySet(os.path.join(t.root, "keys"))
            ks.sm2_key("master.key", "peer_1.pub.pem")
            sm4_key = ks.sm4_key("sm4_master.key")
            subprocess.run([os.path.join(BUILD, "setwriter"), "E15=%d" % t.port_104, "E34=0", "E37=9", "E6=0",
                            "C30=2"], env=t.env, check=True, stdout=subprocess.DEVNULL)
            start_chip(BUILD, t, ks.d)
            lines = {}
            keep = []
            for port in (6, 4):
                master, slave = t.serial_port("ttyAS%d" % port)
                lines[port] = master
                keep.append(slave)
            time.sleep(0.3)
            t.start()
            device_pub = t.path("/esam/device.pub.pem")
            line = SecLine(lines[6], sm4_key)
            try:
                self.assertTrue(t.out.wait_for("主循环启动...", 30), t.out.text()[-2000:])
                # Before authentication a link frame is refused (0x9107).
                deadline = time.monotonic() + 10
                rep = None
                while rep is None and time.monotonic() < deadline:
                    rep, _ = line.ask(fixed(0x49), timeout=1.0)
                self.assertEqual(rep, bytes([0x1F, 0x00, 0x02, 0x91, 0x07]))
                # Master authentication, no gateway on a serial line.
                r1 = os.urandom(8)
                line.send(mgmt(0x00, 0x50, r1))
                f, p = line.frame()
                self.assertEqual(p[0], 0x51)
                r2, sig = p[3:11], p[11:75]
                self.assertTrue(sm2_verify(device_pub, r1 + r2, sig))
                line.iv = iv_of(r1)
                line.send(mgmt(0x00, 0x52, sm2_sign(ks.p("master.key"), r2 + r1) + b"\x01"))
                f, p = line.frame()
                self.assertEqual(p[:5], bytes([0x53, 0x00, 0x02, 0x90, 0x00]))
                self.assertTrue(t.out.wait_for("通道0主站认证通过.", 5))
                # Link status and reset: fixed frames, plain both ways.
                self.assertEqual(line.ask(fixed(0x49)), (bytes.fromhex("100b01000c16"), False))
                self.assertEqual(line.ask(fixed(0x40)), (bytes.fromhex("102001002116"), False))
                msg, enc = line.ask(fixed(0x7A))
                self.assertEqual((msg[7], enc), (70, True), msg.hex())
                # General interrogation, encrypted: its confirmation comes encrypted on the class-1 poll.
                # (the frame count bit alternates: 0x7A had it set)
                msg, enc = line.ask(var(0x53, 100, 1, 6, [0, 0, 20]), encrypted=True)
                self.assertEqual(msg[0], 0x10, msg.hex())
                fcb = 0x20
                causes = []
                for _ in range(60):
                    msg, enc = line.ask(fixed(0x5A | fcb))
                    fcb ^= 0x20
                    self.assertIsNotNone(msg)
                    if msg[0] == 0x10:
                        break
                    self.assertTrue(enc, "data go encrypted")
                    causes.append((msg[7], msg[9]))
                self.assertIn((100, 7), causes)
                self.assertIn((100, 10), causes)
                # A plain interrogation is refused: the table asks for encryption.
                rep, _ = line.ask(var(0x53, 100, 1, 6, [0, 0, 20]))
                self.assertEqual(rep, bytes([0x1F, 0x00, 0x02, 0x91, 0x06]))
                # The maintenance channel answers plain FT1.2.
                got = b""
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and not got:
                    os.write(lines[4], fixed(0x49))
                    r, _, _ = select.select([lines[4]], [], [], 1.0)
                    if r:
                        got = os.read(lines[4], 4096)
                self.assertTrue(got, "the maintenance channel answered")
                self.assertIn(got[0], (0x10, 0x68), got.hex())
            finally:
                for s in keep:
                    os.close(s)
            # Every message the terminal sent inside its security frames decodes in
            # tshark's IEC 101 dissector.
            decode_101(self, t.path("/tmp/sec101.pcap"), line.log, "o", 20141)

    def test_update_start_then_a_finish_whose_signed_check_fails(self):
        """A program update under security on channel 0: the start is a select
        (signed type 1), confirmed with a random number (type 2); the program
        is written with the file service; the signed check (type 8) carries a
        random number that is not the device's, so the finish is refused
        (cause 71) and the check's result frame (type 0x1F, 0x9104) goes out on
        the line."""
        with Terminal() as t:
            ks = KeySet(os.path.join(t.root, "keys"))
            ks.sm2_key("master.key", "peer_1.pub.pem")
            sm4_key = ks.sm4_key("sm4_master.key")
            subprocess.run([os.path.join(BUILD, "setwriter"), "E15=%d" % t.port_104, "E34=0", "E6=0", "C30=2"],
                           env=t.env, check=True, stdout=subprocess.DEVNULL)
            start_chip(BUILD, t, ks.d)
            master, slave = t.serial_port("ttyAS6")
            time.sleep(0.3)
            t.start()
            line = SecLine(master, sm4_key)
            key = ks.p("master.key")
            try:
                self.assertTrue(t.out.wait_for("主循环启动...", 30), t.out.text()[-2000:])
                deadline = time.monotonic() + 10
                rep = None
                while rep is None and time.monotonic() < deadline:
                    rep, _ = line.ask(fixed(0x49), timeout=1.0)
                r1 = os.urandom(8)
                line.send(mgmt(0x00, 0x50, r1))
                f, p = line.frame()
                r2 = p[3:11]
                line.iv = iv_of(r1)
                line.send(mgmt(0x00, 0x52, sm2_sign(key, r2 + r1) + b"\x01"))
                f, p = line.frame()
                self.assertEqual(p[:5], bytes([0x53, 0x00, 0x02, 0x90, 0x00]))
                self.assertEqual(line.ask(fixed(0x49))[0][1], 0x0B)
                self.assertEqual(line.ask(fixed(0x40))[0][1], 0x20)
                self.assertEqual(line.ask(fixed(0x7A))[0][7], 70)
                fcb = 0x20   # the last primary frame's frame count bit

                def primary(ti, obj, t_app=0, signed=False):
                    """A user-data frame with the next frame count bit, encrypted;
                    signed (type 1) or not; the link answer's message."""
                    nonlocal fcb
                    fcb ^= 0x20
                    msg = var(0x53 | fcb, ti, 1, 6, obj)
                    ext = sm2_sign(key, msg) + b"\x01" if signed else b""
                    line.send(pack(0x00, 0x09, sm4(sm4_key, line.iv, msg_body(1 if signed else t_app, msg, ext))))
                    r = line.frame()
                    self.assertIsNotNone(r, t.out.text()[-2000:])
                    self.assertNotEqual(r[1][0], 0x1F, r[1].hex())
                    return r[1][2:2 + r[1][1]]

                def poll(want_ti, tries=10):
                    """Class polls until a frame of `want_ti`: (message, plain)."""
                    nonlocal fcb
                    for _ in range(tries):
                        fcb ^= 0x20
                        line.send(pack(0x00, 0x01, msg_body(0, fixed(0x5A | fcb))))
                        r = line.frame()
                        if r is None or r[1][0] == 0x1F:
                            continue
                        msg = r[1][2:2 + r[1][1]]
                        if msg[0] == 0x68 and msg[7] == want_ti:
                            return msg, r[1]
                    return None, None

                self.assertEqual(primary(211, [0, 0, 0x80], signed=True)[0], 0x10)
                msg, plain = poll(211)
                self.assertIsNotNone(msg, t.out.text()[-3000:])
                self.assertEqual(msg[9], 7)
                self.assertEqual(plain[0], 2, "the start's confirmation carries a random number")
                body = small_program(b"new program image")   # only the signed check refuses it
                data = body + crc_trailer(body)
                primary(210, [0, 0, 2, 7, 8] + list(b"plenwick") + list(struct.pack("<II", 1, len(data))),
                        signed=True)
                msg, _ = poll(210)
                self.assertEqual((msg[16], msg[17]), (8, 0), msg.hex())
                primary(210, [0, 0, 2, 9] + list(struct.pack("<II", 1, 0)) + [0] + list(data) + [sum(data) & 0xFF])
                msg, _ = poll(210)
                self.assertEqual((msg[16], msg[-3]), (10, 0), msg.hex())
                ext = local_time6() + bytes(8)
                sig = sm2_sign(key, hashlib.md5(data).digest() + ext)
                line.send(pack(0x00, 0x09, sm4(sm4_key, line.iv, bytes([8, 0, 79]) + ext + sig + b"\x01")))
                time.sleep(0.5)
                # The finish: its link answer, the result frame, then the refusal on a poll.
                fcb ^= 0x20
                msg = var(0x53 | fcb, 211, 1, 6, [0, 0, 0x00])
                line.send(pack(0x00, 0x09, sm4(sm4_key, line.iv, msg_body(0, msg))))
                got = []
                end = time.monotonic() + 3
                while time.monotonic() < end:
                    r = line.frame(0.5)
                    if r is not None:
                        got.append(r)
                self.assertIn(error_frame(0x9104), [f for f, _ in got], [f.hex() for f, _ in got])
                msg, _ = poll(211)
                self.assertIsNotNone(msg, t.out.text()[-3000:])
                self.assertEqual(msg[9], 71)
                self.assertNotIn("程序升级完毕", t.out.text())
                self.assertNotIn("程序升级被拒绝", t.out.text(), "the program itself is one of this machine")
            finally:
                os.close(slave)
            # Every message the terminal sent inside its security frames decodes in
            # tshark's IEC 101 dissector (the private types 210 and 211 included).
            decoded = decode_101(self, t.path("/tmp/sec101.pcap"), line.log, "o", 20141)
            if decoded is not None:
                self.assertIn("M_EI_NA_1", decoded)


def crc_trailer(body):
    """The program file's trailer: CRC-16 (reflected 0xA001, initial 0, no
    final XOR) over the bytes before it, high byte first."""
    crc = 0
    for b in body:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc >> 8, crc & 0xFF])


if __name__ == "__main__":
    unittest.main()
