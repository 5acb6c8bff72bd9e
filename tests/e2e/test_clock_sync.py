"""Clock synchronisation of the whole terminal off the board: an IEC 104 master
sets the clock one hour ahead (type 103, activation); the recorded "date -s"
is still there, a clock read (type 103, request) gives the new time, and the
input events the co-processor simulator stamps follow it: the time between an
event before and one after the setting is the scenario's distance plus one
hour, both within 10 ms (less the setting's own transit). `make run`'s script
started with PLENWICK_CLOCK_START hands the terminal and its simulator one
clock anchor (PLENWICK_CLOCK_ANCHOR), so both read the same clock. The master's
frames are decoded by tshark's IEC 104 dissector. The terminal and its
simulator started again on the same root keep the set clock. Each event is
also in the terminal's input event log; the waits count from the moment the
simulator plays the change (its scenario time is its own sample clock)."""
import calendar
import os
import shutil
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import SOURCE, Terminal, commission, private_root, read_log, start_run_104  # noqa: E402
from iec104_master import (Master, Pcap, asdu, cot_of, elements, free_port, interrogation_answers,  # noqa: E402
                           start_data_transfer, ti_of, tshark_problems)

LOCAL = 8 * 3600
AHEAD = 3600
EARLY_AT, LATE_AT = 14.0, 26.0   # scenario times of the two events of input 4 (point 7)
POINT = 7
SLACK = 0.010

SCENARIO_TAIL = "\ndi 4 on\ndi 5 off\ndi 6 off\nat %.1f di 4 off\nat %.1f di 4 on\n" % (EARLY_AT, LATE_AT)
# What the simulator prints (-v) when it plays each change, and the terminal's
# input event log record of it (input 4 of the scenario is the board's input 05).
PLAYED = {"off": "at di 4 off", "on": "at di 4 on"}
RECORD = ("开入05", {"off": "变位 1->0", "on": "变位 0->1"})


def cp56(t):
    lt = time.gmtime(t)
    ms = int(round((t % 60) * 1000)) % 60000
    return struct.pack("<H", ms) + bytes([lt.tm_min, lt.tm_hour, lt.tm_mday, lt.tm_mon, lt.tm_year % 100])


def seconds(tag):
    """A CP56Time2a (7 octets) as seconds since the epoch of its calendar time."""
    ms = tag[0] | tag[1] << 8
    base = calendar.timegm((2000 + (tag[6] & 0x7F), tag[5] & 0x0F, tag[4] & 0x1F, tag[3] & 0x1F, tag[2] & 0x3F, 0))
    return base + ms / 1000.0


def point_event(m, played, after=20.0, most=180.0):
    """The time tag of the next spontaneous event of POINT; None when it did not
    come `after` s once `played()` (the simulator has played the change) or in
    `most` s in all, or the link closed. The scenario runs on the simulator's
    own sample clock, which a loaded machine can hold back: its times are no
    wall times, so the wait is counted from the change itself."""
    end = time.monotonic() + most
    since = None
    while time.monotonic() < end and not m.eof:
        f = m.expect(lambda f: ti_of(f) == 30 and cot_of(f) == 3, 1)
        if f is not None:
            for a, e in elements(f):
                if a == POINT:
                    return seconds(e[1:8])
        if since is None and played():
            since = time.monotonic()
        if since is not None and time.monotonic() > since + after:
            break
    return None


def recorded(t, state, count=1, timeout=10.0):
    """Whether the input event log of `t` holds `count` records of input 05
    changing to `state` within `timeout` s (the log is written in batches)."""
    name, change = RECORD[0], RECORD[1][state]
    end = time.monotonic() + timeout
    while True:
        n = sum(1 for r in read_log(t.path("/app/data/log_yx.txt")) if name in r and change in r)
        if n >= count or time.monotonic() > end:
            return n >= count
        time.sleep(0.2)


class ClockSyncTest(unittest.TestCase):
    def test_a_set_clock_moves_the_clock_read_and_the_event_times(self):
        with Terminal() as t:
            port = t.port_104
            with open(os.path.join(SOURCE, "sim", "default.scn")) as f:
                scn = "".join(line for line in f if not line.startswith("breaker 3"))
            commission(t.root, "E15=%d" % port)
            sim = t.start_scenario(scn + SCENARIO_TAIL)
            t.start(sim=False)
            cap = t.path("/tmp/clock.pcap")
            pcap = Pcap(cap)
            masters = []

            def connect():
                t.wait_main_loop()
                deadline = time.monotonic() + 20
                while True:
                    try:
                        m = Master(port, pcap)
                        break
                    except OSError:
                        if time.monotonic() > deadline:
                            raise
                        time.sleep(0.2)
                masters.append(m)
                self.assertIsNotNone(start_data_transfer(m))
                self.assertTrue(interrogation_answers(m), "spontaneous events follow an interrogation")
                return m

            def clock_read(m, transit, what):
                asked = time.time()
                m.send_i(asdu(103, 5, 0, bytes(7)))
                rd = m.expect(lambda f: ti_of(f) == 103 and cot_of(f) == 5, 5)
                answered = time.time()
                self.assertIsNotNone(rd, what)
                read = seconds(rd[15:22])
                self.assertGreaterEqual(read, asked + LOCAL + AHEAD - transit - SLACK, what)
                self.assertLessEqual(read, answered + LOCAL + AHEAD + SLACK, what)

            def event(m, state, what, count=1):
                """The time tag of the change of input 4 to `state`; a failure
                says whether the simulator played it, the terminal recorded it
                (its input event log) and the link was still up."""
                tag = point_event(m, lambda: PLAYED[state] in sim.text())
                came = time.time()
                if tag is None:
                    self.fail("%s: played by the simulator %s, recorded by the terminal %s, link %s" % (
                        what, PLAYED[state] in sim.text(), recorded(t, state, count, 0),
                        "closed" if m.eof else "up"))
                self.assertTrue(recorded(t, state, count), "%s: in the input event log" % what)
                return tag, came

            try:
                m = connect()
                early, _ = event(m, "off", "the event before the setting")

                sent = time.time()
                m.send_i(asdu(103, 6, 0, cp56(sent + LOCAL + AHEAD)))
                con = m.expect(lambda f: ti_of(f) == 103, 5)
                transit = time.time() - sent
                self.assertIsNotNone(con)
                self.assertEqual(cot_of(con), 7)
                self.assertTrue(any(c.startswith("date -s ") for c in t.commands()), t.commands())
                clock_read(m, transit, "clock read")

                late, _ = event(m, "on", "the event after the setting")
                # The simulator's clock moved by the hour, less the setting's transit.
                moved = late - early - (LATE_AT - EARLY_AT)
                self.assertGreaterEqual(moved, AHEAD - transit - SLACK, "event time after the setting")
                self.assertLessEqual(moved, AHEAD + SLACK, "event time after the setting")

                # Terminal and simulator started again on the same root keep the set
                # clock, as the board's clock outlives a restart of the program.
                masters.remove(m)
                m.close()
                t.halt()
                sim = t.start_scenario(scn + SCENARIO_TAIL)
                t.start(sim=False)
                m = connect()
                clock_read(m, transit, "clock read after a restart")
                again, came = event(m, "off", "an event after the restart", count=2)
                self.assertGreater(again, came + LOCAL + AHEAD - 5, "event time after the restart")
                self.assertLessEqual(again, came + LOCAL + AHEAD + SLACK, "event time after the restart")
            finally:
                for m in masters:
                    m.close()
            pcap.close()
            if shutil.which("tshark"):
                bad, seen = tshark_problems(cap, port)
                self.assertEqual(bad, "")
                self.assertGreater(seen, 0)

    def test_the_run_script_gives_terminal_and_simulator_one_anchor(self):
        root = private_root("clock")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        commission(root)
        port = free_port()
        start = 1767225600.0   # 2026-01-01 00:00:00 UTC
        run = start_run_104(root, port, PLENWICK_CLOCK_START=repr(start))
        try:
            anchors = {}
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    comm = os.path.basename(os.readlink("/proc/%s/exe" % pid))
                    with open("/proc/%s/environ" % pid, "rb") as f:
                        env = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
                except OSError:
                    continue
                if comm in ("plenwick", "e907sim") and env.get(b"PLENWICK_ROOT") == root.encode():
                    anchors[comm] = env.get(b"PLENWICK_CLOCK_ANCHOR")
            self.assertEqual(sorted(anchors), ["e907sim", "plenwick"], anchors)
            self.assertIsNotNone(anchors["plenwick"], "no anchor exported")
            self.assertEqual(anchors["plenwick"], anchors["e907sim"])
            anchor = float(anchors["plenwick"])
            # The terminal's clock reads the start plus the time since the anchor.
            cap = os.path.join(root, "anchor.pcap")
            pcap = Pcap(cap)
            m = Master(port, pcap)
            try:
                self.assertIsNotNone(start_data_transfer(m))
                asked = time.time()
                m.send_i(asdu(103, 5, 0, bytes(7)))
                rd = m.expect(lambda f: ti_of(f) == 103 and cot_of(f) == 5, 5)
                answered = time.time()
            finally:
                m.close()
            pcap.close()
            if shutil.which("tshark"):
                bad, seen = tshark_problems(cap, port)
                self.assertEqual(bad, "")
                self.assertGreater(seen, 0)
            self.assertIsNotNone(rd)
            read = seconds(rd[15:22]) - LOCAL
            self.assertGreaterEqual(read, start + (asked - anchor) - SLACK)
            self.assertLessEqual(read, start + (answered - anchor) + SLACK)
        finally:
            run.stop()


if __name__ == "__main__":
    unittest.main()
