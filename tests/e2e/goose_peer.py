"""A GOOSE peer written from IEC 61850-8-1 (and its Ethernet mapping): publishes
boolean data sets on a raw socket and captures every GOOSE frame other hosts
send, decoding the goosePdu with a small BER reader of its own.

Frames: destination 01-0C-CD-01-xx-xx, Ethernet type 0x88B8 (optionally behind an
802.1Q tag), APPID, Length (8 + APDU), two reserved words, then
goosePdu ::= [APPLICATION 1] SEQUENCE { gocbRef [0], timeAllowedtoLive [1],
datSet [2], goID [3], t [4] UtcTime, stNum [5], sqNum [6], simulation [7],
confRev [8], ndsCom [9], numDatSetEntries [10], allData [11] SEQUENCE OF Data },
a boolean Data being [3] IMPLICIT BOOLEAN."""
import socket
import struct
import threading
import time

ETH_P_ALL = 0x0003
GOOSE_TYPE = 0x88B8
PACKET_OUTGOING = 4


def ber_len(n):
    if n < 0x80:
        return bytes([n])
    if n < 0x100:
        return bytes([0x81, n])
    return bytes([0x82, n >> 8, n & 0xFF])


def tlv(tag, value):
    return bytes([tag]) + ber_len(len(value)) + value


def ber_uint(tag, v):
    b = v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big")   # room for the sign bit
    while len(b) > 1 and b[0] == 0 and not (b[1] & 0x80):
        b = b[1:]
    return tlv(tag, b)


def utc_time(t):
    sec = int(t)
    frac = int((t - sec) * (1 << 24))
    return struct.pack(">I", sec) + frac.to_bytes(3, "big") + b"\x0a"


def encode(appid, gocb, datset, goid, tal_ms, st, sq, values, conf_rev=1, simulation=False, nds_com=False,
           dst=b"\x01\x0c\xcd\x01\x00\x02", src=b"\x02\x00\x00\x00\x00\x02", t=None, vlan=None):
    data = b"".join(tlv(0x83, b"\x01" if v else b"\x00") for v in values)
    pdu = (tlv(0x80, gocb.encode()) + ber_uint(0x81, tal_ms) + tlv(0x82, datset.encode()) +
           tlv(0x83, goid.encode()) + tlv(0x84, utc_time(time.time() if t is None else t)) +
           ber_uint(0x85, st) + ber_uint(0x86, sq) + tlv(0x87, b"\x01" if simulation else b"\x00") +
           ber_uint(0x88, conf_rev) + tlv(0x89, b"\x01" if nds_com else b"\x00") +
           ber_uint(0x8A, len(values)) + tlv(0xAB, data))
    apdu = tlv(0x61, pdu)
    head = dst + src
    if vlan is not None:
        head += struct.pack(">HH", 0x8100, (4 << 13) | vlan)
    return head + struct.pack(">HHHHH", GOOSE_TYPE, appid, 8 + len(apdu), 0, 0) + apdu


def read_tlv(b, i):
    tag = b[i]
    n = b[i + 1]
    i += 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(b[i:i + k], "big")
        i += k
    return tag, b[i:i + n], i + n


def decode(frame):
    """The GOOSE fields of a frame as a dict, or None for another Ethernet type."""
    i = 12
    etype = struct.unpack_from(">H", frame, i)[0]
    vlan = None
    if etype == 0x8100:
        vlan = struct.unpack_from(">H", frame, i + 2)[0]
        i += 4
        etype = struct.unpack_from(">H", frame, i)[0]
    if etype != GOOSE_TYPE:
        return None
    appid, length, r1, r2 = struct.unpack_from(">HHHH", frame, i + 2)
    apdu = frame[i + 10:i + 2 + length]
    tag, pdu, _ = read_tlv(apdu, 0)
    assert tag == 0x61, "goosePdu"
    out = {"appid": appid, "length": length, "reserved": (r1, r2), "vlan": vlan, "dst": frame[:6],
           "apdu_len": len(apdu), "frame_len": len(frame) - i - 2}
    names = {0x80: "gocbRef", 0x81: "tal", 0x82: "datSet", 0x83: "goID", 0x84: "t", 0x85: "stNum",
             0x86: "sqNum", 0x87: "simulation", 0x88: "confRev", 0x89: "ndsCom", 0x8A: "numDatSetEntries"}
    j = 0
    while j < len(pdu):
        tag, v, j = read_tlv(pdu, j)
        if tag in (0x80, 0x82, 0x83):
            out[names[tag]] = v.decode()
        elif tag == 0x84:
            out["t"] = v
        elif tag in (0x81, 0x85, 0x86, 0x88, 0x8A):
            out[names[tag]] = int.from_bytes(v, "big", signed=True)
            out[names[tag] + "_octets"] = len(v)
        elif tag in (0x87, 0x89):
            out[names[tag]] = v != b"\x00"
        elif tag == 0xAB:
            vals, k = [], 0
            while k < len(v):
                t2, v2, k = read_tlv(v, k)
                vals.append((t2, v2))
            out["allData"] = vals
    return out


class Stream:
    """One publication of the peer: state changes restart the repetitions."""

    def __init__(self, appid, gocb, datset, goid, values, period=0.2, conf_rev=1):
        self.appid, self.gocb, self.datset, self.goid = appid, gocb, datset, goid
        self.values, self.period, self.conf_rev = list(values), period, conf_rev
        self.st, self.sq, self.t = 1, 0, time.time()
        self.next = 0.0
        self.enabled = True

    def change(self, values):
        self.values = list(values)
        self.st += 1
        self.sq = 0
        self.t = time.time()
        self.next = 0.0

    def frame(self):
        return encode(self.appid, self.gocb, self.datset, self.goid, int(self.period * 10 * 1000), self.st,
                      self.sq, self.values, self.conf_rev, t=self.t, dst=bytes([1, 0x0C, 0xCD, 1, 0, self.appid & 0xFF]))


class Peer:
    """Publishes its streams on `ifname` and captures the frames others send."""

    def __init__(self, ifname="lo"):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.sock.bind((ifname, 0))
        self.sock.settimeout(0.02)
        self.streams = []
        self.captured = []      # (time, frame) of GOOSE frames received from others
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def send(self, frame):
        self.sock.send(frame)

    def _run(self):
        while self.running:
            now = time.monotonic()
            with self.lock:
                for s in self.streams:
                    if s.enabled and now >= s.next:
                        self.send(s.frame())
                        s.sq += 1
                        s.next = now + s.period
            try:
                data, addr = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                break
            if addr[2] == PACKET_OUTGOING:
                continue
            if len(data) >= 14 and struct.unpack_from(">H", data, 12)[0] in (GOOSE_TYPE, 0x8100):
                with self.lock:
                    self.captured.append((time.time(), data))

    def frames(self, appid):
        with self.lock:
            cap = list(self.captured)
        out = []
        for t, f in cap:
            d = decode(f)
            if d is not None and d["appid"] == appid:
                out.append((t, f, d))
        return out

    def write_pcap(self, path):
        with self.lock:
            cap = list(self.captured)
        with open(path, "wb") as f:
            f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
            for t, fr in cap:
                f.write(struct.pack("<IIII", int(t), int((t - int(t)) * 1e6), len(fr), len(fr)))
                f.write(fr)

    def close(self):
        self.running = False
        self.thread.join(timeout=2)
        self.sock.close()
