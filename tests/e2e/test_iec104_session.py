"""A master station runs a whole session against `make run`'s programs on a
fresh root (127.0.0.1, a port of its own): general interrogation, clock read
and set, select and execute that move the simulated breaker of switch 1,
spontaneous time-tagged events, the refusals (unknown address, unknown common
address, invalid double command, invalid clock, a second master, local mode). Every frame is
captured and decoded by tshark's IEC 104 dissector."""
import os
import shutil
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import SOURCE, private_root, start_run_104  # noqa: E402
from iec104_master import (Master, Pcap, asdu, cot_of, elements, free_port, frames_to_termination,  # noqa: E402
                           start_data_transfer, ti_of, tshark_problems)

# The demonstration table (tools/api/cfg_writer.h): status points 1..12 (12 the
# double point of switch 1's positions) and 0x20 (switch 1's stage-I trip),
# measured values 0x4001.., counters 0x6401.., remote-control rows 0x6001..0x6004.
YX_POINTS = list(range(1, 13)) + [0x20]
YC_POINTS = list(range(0x4001, 0x4001 + 15))
LOCAL_AT = 30.0       # sample time at which "<交流>远方就地" switches to local (10 s filter)

SCENARIO_TAIL = """
# Switch 3's position inputs are played here instead of a breaker.
di 4 on
di 5 off
# The remote/local input is inverted in the configuration: on reads local.
di 6 off
""" + "".join("at %d di 4 %s\n" % (t, "off" if i % 2 == 0 else "on") for i, t in enumerate(range(14, 38, 2))) + \
    "at %.1f di 6 on\n" % LOCAL_AT


def cp56(t, ms=None):
    lt = time.gmtime(t)
    m = int(round((t % 60) * 1000)) if ms is None else ms
    return struct.pack("<H", m) + bytes([lt.tm_min, lt.tm_hour, lt.tm_mday, lt.tm_mon, lt.tm_year % 100])


class Iec104SessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = private_root("session")
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        cls.port = free_port()
        with open(os.path.join(SOURCE, "sim", "default.scn")) as f:
            scn = "".join(l for l in f if not l.startswith("breaker 3"))
        with open(os.path.join(cls.root, "scenario.scn"), "w") as f:
            f.write(scn + SCENARIO_TAIL)
        cls.t0 = time.monotonic()
        cls.script = start_run_104(cls.root, cls.port)
        cls.addClassCleanup(cls.script.stop)
        cls.out = cls.script.out
        cls.cap = os.path.join(cls.root, "session.pcap")
        cls.pcap = Pcap(cls.cap)

    def log(self, name):
        try:
            with open(os.path.join(self.root, "app/data", name), "rb") as f:
                return f.read().decode("gbk", errors="replace")
        except OSError:
            return ""

    def commands(self):
        try:
            with open(os.path.join(self.root, "tmp/commands.log")) as f:
                return f.read().splitlines()
        except OSError:
            return []

    @staticmethod
    def stamp(t):
        ms = t[0] | t[1] << 8
        return "20%02d-%02d-%02d %02d:%02d:%02d.%03d" % (t[6], t[5], t[4] & 0x1F, t[3], t[2], ms // 1000, ms % 1000)

    @staticmethod
    def interrogate(m):
        """One general interrogation: the I frames from the first after the request to its termination."""
        m.send_i(asdu(100, 6, 0, [20]))
        # Right after the start the answer waits for the terminal's first sample (about 2 s at most).
        return frames_to_termination(m, first=5, gap=2, total=10)

    @staticmethod
    def positions(frames):
        """Status point -> value of the interrogation frames among `frames`."""
        return {a: v[0] for f in frames if ti_of(f) in (1, 3) and cot_of(f) == 20 for a, v in elements(f)}

    def command(self, m, ti, dco, ioa=0x6001, cot=6, ca=1):
        m.send_i(asdu(ti, cot, ioa, [dco], ca=ca))
        return m.expect(lambda f: ti_of(f) == ti and cot_of(f) != 10, 5)

    def test_session(self):
        m = Master(self.port, self.pcap)
        try:
            self.assertIsNotNone(start_data_transfer(m))
            init = m.expect(lambda f: ti_of(f) == 70, 5)
            self.assertIsNotNone(init, "end of initialisation")
            self.assertEqual(cot_of(init), 4)
            self.assertEqual(init[15], 0, "first start since program start: COI 0")

            # General interrogation: confirmation, every point once with cause 20, termination.
            frames = self.interrogate(m)
            self.assertTrue(frames, "the interrogation is answered")
            self.assertEqual((ti_of(frames[0]), cot_of(frames[0])), (100, 7))
            self.assertEqual((ti_of(frames[-1]), cot_of(frames[-1])), (100, 10))
            body = frames[1:-1]
            self.assertTrue(all(cot_of(f) == 20 for f in body), [f.hex() for f in body])
            yx = [a for f in body if ti_of(f) in (1, 3) for a, _ in elements(f)]
            yc = [a for f in body if ti_of(f) in (9, 11, 13) for a, _ in elements(f)]
            self.assertEqual(sorted(yx), YX_POINTS)
            self.assertEqual(sorted(yc), YC_POINTS)
            self.assertTrue(all(len(elements(f)) <= (26 if ti_of(f) == 13 else 50) for f in body))
            # Switch 1 reads closed (breaker closed at the start): close position on, open position off.
            # The terminal reads its inputs from its first sample on; should that sample come later
            # than the answer may wait (a slow start), the master interrogates again until the
            # position is reported, as a master would.
            yxv = self.positions(body)
            end = time.monotonic() + 20
            while (yxv.get(1, 0) & 1, yxv.get(2, 0) & 1) != (1, 0) and time.monotonic() < end:
                time.sleep(0.5)
                yxv = self.positions(self.interrogate(m))
            self.assertEqual((yxv[1] & 1, yxv[2] & 1), (1, 0))

            # Clock: read, an invalid set (month 13) refused, a valid set applied.
            m.send_i(asdu(103, 5, 0, bytes(7)))
            rd = m.expect(lambda f: ti_of(f) == 103, 5)
            self.assertEqual(cot_of(rd), 5)
            before = len(self.commands())
            bad = bytearray(cp56(time.time()))
            bad[5] = 13
            m.send_i(asdu(103, 6, 0, bad))
            f = m.expect(lambda f: ti_of(f) == 103, 5)
            self.assertEqual(cot_of(f), 71)
            self.assertEqual(len(self.commands()), before, "the clock is left alone")
            m.send_i(asdu(103, 6, 0, cp56(time.time() + 8 * 3600)))
            f = m.expect(lambda f: ti_of(f) == 103, 5)
            self.assertEqual(cot_of(f), 7)
            end = time.monotonic() + 3
            while len(self.commands()) == before and time.monotonic() < end:
                time.sleep(0.1)
            self.assertGreater(len(self.commands()), before, "the set reached the system clock")

            # Refusals: unknown address, invalid double command, unknown common address; 0xFFFF accepted.
            self.assertEqual(cot_of(self.command(m, 46, 0x81, ioa=0x6100)), 111)
            self.assertEqual(cot_of(self.command(m, 46, 0x80)), 71, "DCS 0 is not an open")
            self.assertEqual(cot_of(self.command(m, 46, 0x83)), 71, "DCS 3 is not an open")
            m.send_i(asdu(100, 6, 0, [20], ca=2))
            self.assertEqual(cot_of(m.expect(lambda f: ti_of(f) == 100, 5)), 110)
            m.send_i(asdu(103, 5, 0, bytes(7), ca=0xFFFF))
            self.assertEqual(cot_of(m.expect(lambda f: ti_of(f) == 103, 5)), 5)
            # A select whose VSQ announces 10 objects but carries one is never
            # executed: its negative confirmation carries the one object, VSQ 1.
            m.send_i(asdu(45, 6, 0x6001, [0x81], vsq=0x0A))
            f = m.expect(lambda f: ti_of(f) == 45, 5)
            self.assertEqual((f[7], cot_of(f), f[12:]), (1, 71, bytes([0x01, 0x60, 0x00, 0x81])))
            # A file read with a 230-character name: answered (result 1), the
            # name left out since the reply would not fit in one APDU.
            m.send_i(asdu(210, 6, 0, bytes([2, 3, 230]) + b"n" * 230))
            f = m.expect(lambda f: ti_of(f) == 210, 5)
            self.assertIsNotNone(f, "the read is answered")
            self.assertEqual((cot_of(f), f[16], f[17], f[18]), (7, 4, 1, 0), f.hex())

            # Select and execute: open, then close switch 1. The remote/local
            # input is taken once its 10 s filter has passed since the start.
            while time.monotonic() - self.t0 < 25:
                sel = self.command(m, 46, 0x81)
                if cot_of(sel) == 7:
                    # A second master on network set 2 executing the first master's selection: refused.
                    mark = len(self.out.text())
                    m2 = Master(self.port, self.pcap, host="127.0.0.2")
                    try:
                        self.assertIsNotNone(start_data_transfer(m2))
                        self.assertEqual(cot_of(self.command(m2, 46, 0x01)), 71)
                    finally:
                        m2.close()
                    end = time.monotonic() + 5
                    while "不同主站遥控，拒绝!" not in self.out.text()[mark:] and time.monotonic() < end:
                        time.sleep(0.1)
                    self.assertIn("遥控失败--2#网络:不同主站遥控，拒绝!", self.out.text()[mark:])
                    self.assertEqual(cot_of(self.command(m, 46, 0x01, cot=8)), 9, "cancel")
                    break
                m.frames(1.0)
            stamps = []
            for dcs, pos in ((1, 1), (2, 2)):
                sel = self.command(m, 46, 0x80 | dcs)
                self.assertIsNotNone(sel)
                if cot_of(sel) != 7:
                    time.sleep(1)
                    self.fail("select refused (%d):\n%s" % (cot_of(sel), "\n".join(l for l in self.out.text().splitlines() if "遥控" in l)))
                ex = self.command(m, 46, dcs)
                self.assertEqual(cot_of(ex), 7, self.out.text()[-2000:])
                term = m.expect(lambda f: ti_of(f) == 46 and cot_of(f) == 10, 5)
                self.assertIsNotNone(term)
                # The position input that comes on: the open position (point 2) or the close position (point 1).
                on_point = 2 if pos == 1 else 1
                ev = m.expect(lambda f: ti_of(f) in (30, 31) and cot_of(f) == 3 and
                              any(a == on_point and (v[0] & 1) == 1 for a, v in elements(f)), 8)
                self.assertIsNotNone(ev, "position event of switch 1 (%d)" % pos)
                # Its double point (12) carries the stored event's time, to the millisecond.
                # It travels in the same frame when both position inputs settled within one
                # pass of the main loop, else in a frame of its own shortly after.
                dp = [v for a, v in elements(ev) if a == 12]
                if not dp:
                    later = m.expect(lambda f: ti_of(f) in (30, 31) and cot_of(f) == 3 and
                                     any(a == 12 for a, _ in elements(f)), 3)
                    dp = [v for a, v in elements(later) if a == 12] if later is not None else []
                if dp:
                    stamps.append(self.stamp(dp[0][1:]))
                time.sleep(0.1)
            self.assertEqual(len(stamps), 2, "the position frames carry the double point")
            end = time.monotonic() + 5
            while not all(st in self.log("log_soe.txt") for st in stamps) and time.monotonic() < end:
                time.sleep(0.2)
            for st in stamps:
                self.assertIn(st, self.log("log_soe.txt"), "the frame's time is the stored event's")
            ops = self.log("log_soe.txt") + self.log("log_operate.txt")
            self.assertIn("遥控合闸选择成功", ops)
            self.assertIn("遥控合闸执行成功", ops)
            self.assertIn("遥控跳闸执行成功", ops)

            # Spontaneous events of switch 3's played inputs, with their stored time.
            ev = m.expect(lambda f: ti_of(f) in (30, 31) and any(a == 7 for a, _ in elements(f)), 15)
            self.assertIsNotNone(ev, "no event of point 7")
            self.assertEqual(cot_of(ev), 3)
            # Local mode: refused with 71 and the console's reason.
            left = LOCAL_AT + 11 - (time.monotonic() - self.t0)
            if left > 0:
                m.frames(left)
            mark = len(self.out.text())
            sel = self.command(m, 46, 0x81)
            self.assertEqual(cot_of(sel), 71)
            end = time.monotonic() + 5
            while "非远方状态!" not in self.out.text()[mark:] and time.monotonic() < end:
                time.sleep(0.1)
            self.assertIn("遥控失败--1#网络:非远方状态!(ykno=0x6001,yktype=3,ykThz=2)", self.out.text()[mark:])
        finally:
            m.close()
            self.pcap.close()
        bad, seen = tshark_problems(self.cap, self.port)
        self.assertEqual(bad, "")
        self.assertGreater(seen, 20)


if __name__ == "__main__":
    unittest.main()
