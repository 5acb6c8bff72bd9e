#!/usr/bin/python3
"""Measures IEC 104 as a master sees it on a large point table: the general
interrogation from request to termination with a master that acknowledges
every I frame (w = 1) and one that acknowledges every 8 (w = 8), on 2000 and
on 5000 single points and measured values (cfgwriter --points N), and the read
of a 50 kB recording pair over the file service with either master, the master
confirming every segment: bytes per second, every byte compared, the k window
(12) checked on every frame. Each figure goes to the summary of `make bench`
(measure_support.report). Usage: measure_iec104.py BUILD_DIR"""
import os
import random
import struct
import sys
import time

# measure_support puts tests/e2e on the import path.
from measure_support import clean_up, new_root, prepare_root, report, start_board, start_terminal
from iec104_master import Master, Pcap, asdu, kind, ns, s_frame, start_data_transfer, ti_of  # noqa: E402

K = 12                       # the terminal's k (factory setting)
INTERROGATIONS = 10
GI_GOAL_MS = 600.0
FILE_GOAL = {1: 20.0, 8: 50.0}   # kB/s by w
PAIR = 50 * 1024                 # bytes of the recording pair read
BAY = "BAY01_0001_20261224_120000_000"


class AckingMaster(Master):
    """A master acknowledging every w I frames, watching the terminal's window:
    `outstanding` is the most I frames the terminal had sent beyond the last
    acknowledgement this master had sent before they came (the terminal can
    only know of fewer), so a figure above k proves the window overrun."""

    def __init__(self, port, pcap, w):
        # w = 1: the S frame goes after every I frame as it is parsed.
        super().__init__(port, pcap, auto_ack=w == 1)
        self.w, self.acked, self.outstanding = w, 0, 0

    def send(self, data):
        super().send(data)
        if kind(data) in ("I", "S"):
            self.acked = self.vr           # an I or S frame of ours carries N(R) = vr

    def _pump(self, timeout):
        acked, before = self.acked, len(self.inbox)
        super()._pump(timeout)
        for f in self.inbox[before:]:
            if kind(f) == "I":
                self.outstanding = max(self.outstanding, ((ns(f) - acked) & 0x7FFF) + 1)
        if (self.vr - self.acked) & 0x7FFF >= self.w:
            self.send(s_frame(self.vr))

    def ack_all(self):
        if self.vr != self.acked:
            self.send(s_frame(self.vr))


def pct(values):
    v = sorted(values)
    return v[len(v) // 2], v[min(len(v) - 1, int(len(v) * 0.99))]


def interrogate(m):
    """Seconds from the request to its termination; None when none came."""
    m.inbox = []
    t0 = time.monotonic()
    m.send_i(asdu(100, 6, 0, [20]))
    end = t0 + 20
    while time.monotonic() < end and not m.eof:
        for i, f in enumerate(m.inbox):
            if ti_of(f) == 100 and f[8] == 10:
                took = time.monotonic() - t0
                m.inbox = m.inbox[i + 1:]
                m.ack_all()
                return took
        m.inbox = []
        m._pump(0.05)
    return None


def file_req(m, op, body):
    m.send_i(bytes([210, 1, 6, 0]) + struct.pack("<H", 1) + bytes(3) + bytes([2, op]) + body)


def read_file(m, name, confirm=True):
    """The file's bytes as the segments brought them (None on a fault); each
    segment confirmed (op 6) as it comes."""
    nb = name.encode()
    m.inbox = []
    file_req(m, 3, bytes([len(nb)]) + nb)
    got, end = b"", time.monotonic() + 60
    fid = None
    while time.monotonic() < end and not m.eof:
        frames, m.inbox = m.inbox, []
        for f in frames:
            if ti_of(f) != 210 or len(f) < 17:
                continue
            if f[16] == 4:
                if f[17] != 0:
                    return None
            elif f[16] == 5:
                fid = f[17:21]
                off = struct.unpack("<I", f[21:25])[0]
                data = f[26:-1]
                if off != len(got) or f[-1] != sum(data) & 0xFF:
                    print(f"measure: segment at {off} after {len(got)} bytes, or its sum wrong")
                    return None
                got += data
                if confirm:
                    file_req(m, 6, fid + struct.pack("<I", off))
                if f[25] == 0:
                    m.ack_all()
                    return got
        m._pump(0.05)
    return None


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    rng = random.Random(44)
    cfg = bytes(rng.randrange(256) for _ in range(2 * 1024))
    dat = bytes(rng.randrange(256) for _ in range(PAIR - len(cfg)))
    failed = False
    for points in (2000, 5000):
        root, env = new_root("iec104")
        procs = []
        try:
            port = prepare_root(build, root, env, ("--points", str(points)))
            comtrade = os.path.join(root, "app/COMTRADE")
            os.makedirs(comtrade, exist_ok=True)
            for ext, b in ((".cfg", cfg), (".dat", dat)):
                with open(os.path.join(comtrade, BAY + ext), "wb") as f:
                    f.write(b)
            procs.append(start_board(build, root, env))
            term, out = start_terminal(root, env)
            procs.append(term)
            if not out.wait_for("104 server[net=0] listen(ip=127.0.0.1,port=%d)" % port, 30):
                print("measure: no IEC 104 server")
                return 1
            pcap = Pcap(os.path.join(root, "iec104.pcap"))
            for w in (1, 8):
                m = AckingMaster(port, pcap, w)
                if start_data_transfer(m) is None:
                    print("measure: no STARTDT confirmation")
                    return 1
                interrogate(m)          # the first of a connection also resets its event tails
                time.sleep(0.3)
                gi = [t for t in (interrogate(m) for _ in range(INTERROGATIONS)) if t is not None]
                if len(gi) < INTERROGATIONS:
                    print(f"measure: {INTERROGATIONS - len(gi)} of {INTERROGATIONS} interrogations without termination")
                    failed = True
                if gi:
                    p50, p99 = pct(gi)
                    print(f"general interrogation of {points} points, w = {w} ({len(gi)}): "
                          f"p50 {p50 * 1000:.1f} ms, p99 {p99 * 1000:.1f} ms")
                    report(f"GI of {points} points, w = {w}, p99", GI_GOAL_MS, round(p99 * 1000, 1), "ms")
                if points == 2000:
                    m.outstanding = 0
                    t0 = time.monotonic()
                    parts = [read_file(m, BAY + ext) for ext in (".cfg", ".dat")]
                    took = time.monotonic() - t0
                    if parts[0] != cfg or parts[1] != dat:
                        print(f"measure: the recording read with w = {w} differs from the stored one")
                        failed = True
                    else:
                        rate = PAIR / 1024 / took
                        print(f"file read of a {PAIR // 1024} kB recording pair, w = {w}, every segment "
                              f"confirmed: {took * 1000:.0f} ms, {rate:.1f} kB/s, at most {m.outstanding} "
                              f"I frames unacknowledged (k = {K}), every byte identical")
                        report(f"file read over IEC 104, w = {w}", FILE_GOAL[w], round(rate, 1), "kB/s",
                               lower_is_better=False)
                    if m.outstanding > K:
                        print(f"measure: {m.outstanding} I frames unacknowledged, more than k = {K}")
                        failed = True
                m.close()
                time.sleep(0.3)       # the server takes the next master once it has seen this one go
            pcap.close()
        finally:
            clean_up(root, procs)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
