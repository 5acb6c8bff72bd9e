#!/usr/bin/python3
"""Measures the terminal on its simulated board as a master sees it: from a
status input change played by the simulator to its change-of-state frame
(TI 1) and to its time-tagged frame (TI 30) on the master's socket, p50/p99
over 200 changes spaced at random (so that they fall anywhere in the 100 ms
main-loop pass; the time of a change is the TI 30's stamp, taken by the
sample clock, against the time each frame is received), and the general
interrogation of the default point table, from the request to its termination
(p50/p99 of 20). Usage: measure_events.py BUILD_DIR"""
import calendar
import os
import random
import struct
import sys
import time

# measure_support puts tests/e2e on the import path.
from measure_support import clean_up, new_root, prepare_root, report, start_board, start_terminal
from e2e_support import SOURCE  # noqa: E402
from iec104_master import Master, Pcap, kind, s_frame, start_data_transfer  # noqa: E402

CHANGES = 200
FIRST_AT = 12.0     # sample time of the first change (the terminal is up and interrogated by then)
SPACING = (0.15, 0.45)   # seconds between changes, uniform at random: one event per frame
POINT = 7           # switch 3's position input, played on input 4
FILTER_MS = 20      # the demo's filter time of its position inputs
GOAL_MS = FILTER_MS + 100 + 10   # filter, one main-loop period, the pass's own run time
INTERROGATIONS = 20


def asdu(ti, cot, ioa, info):
    return bytes([ti, 1, cot, 0]) + struct.pack("<H", 1) + struct.pack("<I", ioa)[:3] + bytes(info)


def cp56_seconds(t):
    ms = t[0] | t[1] << 8
    return calendar.timegm((2000 + (t[6] & 0x7F), t[5] & 0x0F, t[4] & 0x1F, t[3] & 0x1F, t[2] & 0x3F, 0)) + ms / 1000


def pct(values):
    v = sorted(values)
    return v[len(v) // 2], v[min(len(v) - 1, int(len(v) * 0.99))]


def ti_cot(f):
    return (f[6], f[8]) if kind(f) == "I" and len(f) > 8 else (None, None)


def receive(m, timeout):
    """Frames received within timeout, each with its receive time."""
    out, end = [], time.monotonic() + timeout
    while time.monotonic() < end and not m.eof and not out:
        m._pump(min(0.05, end - time.monotonic()))
        now = time.time()
        out, m.inbox = [(now, f) for f in m.inbox], []
    return out


def interrogate(m):
    """Request to termination. The master acknowledges the interrogation's
    frames once, after its termination (as a master acknowledging every w
    frames does), and lets the terminal take that acknowledgement before the
    next request."""
    time.sleep(0.3)
    m.auto_ack = False
    t0 = time.monotonic()
    m.send_i(asdu(100, 6, 0, [20]))
    end, took = t0 + 10, None
    while took is None and time.monotonic() < end:
        for _, f in receive(m, 1.0):
            if ti_cot(f) == (100, 10):
                took = time.monotonic() - t0
    m.send(s_frame(m.vr))
    m.auto_ack = True
    return took


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    root, env = new_root("events")
    procs = []
    try:
        port = prepare_root(build, root, env)
        with open(os.path.join(SOURCE, "sim", "default.scn")) as f:
            scn = "".join(l for l in f if not l.startswith("breaker 3"))
        rng = random.Random(2101)
        at, times = FIRST_AT, []
        for _ in range(CHANGES):
            times.append(at)
            at += rng.uniform(*SPACING)
        scn += "di 4 on\ndi 5 off\n" + "".join(
            "at %.3f di 4 %s\n" % (t, "off" if i % 2 == 0 else "on") for i, t in enumerate(times))
        scn_path = os.path.join(root, "scenario.scn")
        with open(scn_path, "w") as f:
            f.write(scn)
        procs.append(start_board(build, root, env, ("-s", scn_path)))
        term, out = start_terminal(root, env)
        procs.append(term)
        if not out.wait_for("104 server[net=0] listen(ip=127.0.0.1,port=%d)" % port, 30):
            print("measure: no IEC 104 server")
            return 1
        pcap = Pcap(os.path.join(root, "events.pcap"))
        m = Master(port, pcap)
        if start_data_transfer(m) is None:
            print("measure: no STARTDT confirmation")
            return 1
        gi = [t for t in (interrogate(m) for _ in range(INTERROGATIONS)) if t is not None]
        # The terminal's clock runs in its own zone: the offset to this host's, from a clock read.
        m.send_i(asdu(103, 5, 0, bytes(7)))
        zone = None
        end = time.monotonic() + 5
        while zone is None and time.monotonic() < end:
            for now, f in receive(m, 1.0):
                if ti_cot(f) == (103, 5):
                    zone = round((cp56_seconds(f[15:22]) - now) / 900) * 900
        if zone is None:
            print("measure: no clock read answer")
            return 1
        stamps, cos, soe = [], [], []      # (value, stamp) of the TI 30s; (value, receive time) of each
        end = time.monotonic() + at + 30
        while len(soe) < CHANGES and time.monotonic() < end:
            for now, f in receive(m, 1.0):
                ti, cot = ti_cot(f)
                if cot != 3 or ti not in (1, 30):
                    continue
                size = 4 if ti == 1 else 11
                n, pos = f[7] & 0x7F, 12
                for _ in range(n):
                    ioa = f[pos] | f[pos + 1] << 8 | f[pos + 2] << 16
                    if ioa == POINT:
                        if ti == 1:
                            cos.append((f[pos + 3] & 1, now))
                        else:
                            soe.append((f[pos + 3] & 1, now))
                            stamps.append(cp56_seconds(f[pos + 4:pos + 11]) - zone)
                    pos += size
        # Each change's TI 1 and TI 30 carry the same value; both are timed from the TI 30's stamp.
        lat30 = [t - s for (_, t), s in zip(soe, stamps)]
        lat1 = [t - s for (v1, t), (v30, _), s in zip(cos, soe, stamps) if v1 == v30]
        m.close()
        pcap.close()
        if gi:
            p50, p99 = pct(gi)
            print(f"general interrogation, request to termination ({len(gi)}): p50 {p50 * 1000:.1f} ms, "
                  f"p99 {p99 * 1000:.1f} ms")
        for ti, lat in ((1, lat1), (30, lat30)):
            if not lat:
                print(f"measure: no TI {ti} frame of the played input")
                return 1
            p50, p99 = pct(lat)
            print(f"input change to its TI {ti} frame ({len(lat)} of {CHANGES}, random spacing): "
                  f"p50 {p50 * 1000:.1f} ms, p99 {p99 * 1000:.1f} ms (goal: {FILTER_MS} ms filter + 100 ms "
                  f"main-loop period + 10 ms = {GOAL_MS} ms)")
            report(f"input change to TI {ti}, p99", GOAL_MS, round(p99 * 1000, 1), "ms")
        return 0
    finally:
        clean_up(root, procs)


if __name__ == "__main__":
    sys.exit(main())
