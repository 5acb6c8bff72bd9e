"""Spontaneous events overtake a running interrogation: with k = 1 (one
unacknowledged I frame at most) and single-point changes sent before their
time-tagged frames, a master asks for a second general interrogation, holds
back its acknowledgement while an input of the simulated board changes, then
acknowledges: the event frames (TI 1 and 30, cause 3) come before the
interrogation's point frames, and the time-tagged frame carries the stored
event's time to the millisecond. Every frame is decoded by tshark."""
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import ENV_LINES, SOURCE, commission, private_root, start_run_104  # noqa: E402
from iec104_master import (Master, Pcap, asdu, cot_of, elements, free_port, frames_to_termination,  # noqa: E402
                           kind, s_frame, start_data_transfer, ti_of, tshark_problems)

# Switch 3's position input (status point 7) toggles every 2 s of sample time.
SCENARIO_TAIL = "di 4 on\ndi 5 off\ndi 6 off\n" + \
    "".join("at %d di 4 %s\n" % (t, "off" if i % 2 == 0 else "on") for i, t in enumerate(range(4, 120, 2)))
POINT = 7


def stamp(t):
    ms = t[0] | t[1] << 8
    return "20%02d-%02d-%02d %02d:%02d:%02d.%03d" % (t[6], t[5], t[4] & 0x1F, t[3], t[2], ms // 1000, ms % 1000)


def interrogation(m):
    """Frames of one general interrogation up to its termination."""
    m.send_i(asdu(100, 6, 0, [20]))
    return frames_to_termination(m)


class Iec104OrderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = private_root("order")
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        for d in ("tmp", "app/data", "dev", "sys/class/gpio", "panel"):
            os.makedirs(os.path.join(cls.root, d), exist_ok=True)
        with open(os.path.join(cls.root, "tmp/env.dat"), "w") as f:
            f.write("\n".join(ENV_LINES) + "\n")
        cls.port = free_port()
        # Commissioned as `make run` does, with k = 1 and the change frames on.
        commission(cls.root, "E18=1", "E8=1")
        with open(os.path.join(SOURCE, "sim", "default.scn")) as f:
            scn = "".join(l for l in f if not l.startswith("breaker 3"))
        with open(os.path.join(cls.root, "scenario.scn"), "w") as f:
            f.write(scn + SCENARIO_TAIL)
        cls.script = start_run_104(cls.root, cls.port)
        cls.addClassCleanup(cls.script.stop)
        cls.out = cls.script.out
        cls.cap = os.path.join(cls.root, "order.pcap")
        cls.pcap = Pcap(cls.cap)

    def yx_log(self):
        try:
            with open(os.path.join(self.root, "app/data/log_yx.txt"), "rb") as f:
                return f.read().decode("gbk", errors="replace")
        except OSError:
            return ""

    def test_events_overtake_interrogation(self):
        m = Master(self.port, self.pcap)
        try:
            self.assertIsNotNone(start_data_transfer(m))
            self.assertIsNotNone(m.expect(lambda f: ti_of(f) == 70, 5), "end of initialisation")
            first = interrogation(m)
            self.assertEqual((ti_of(first[-1]), cot_of(first[-1])), (100, 10), "first interrogation ends")
            m.frames(0.5)

            # Second interrogation: only its confirmation may go before the acknowledgement.
            m.auto_ack = False
            m.send_i(asdu(100, 6, 0, [20]))
            con = m.expect(lambda f: kind(f) == "I", 5)
            self.assertEqual((ti_of(con), cot_of(con)), (100, 7))
            # The input toggles every 2 s: at least one change falls in the held-back time.
            self.assertEqual(m.frames(3.0), [], "k = 1: nothing more before the acknowledgement")

            m.auto_ack = True
            m.send(s_frame(m.vr))
            frames = frames_to_termination(m)
            self.assertTrue(frames and (ti_of(frames[-1]), cot_of(frames[-1])) == (100, 10),
                            [f.hex() for f in frames])
            order = [(ti_of(f), cot_of(f)) for f in frames]
            first_point = next(i for i, (ti, cot) in enumerate(order) if cot == 20)
            # Spontaneous frames: the status changes, and measured values that changed
            # past their dead band meanwhile (a loaded machine's sampling jitter can
            # move one) — they overtake the interrogation just the same.
            spont = [i for i, (ti, cot) in enumerate(order) if cot == 3 and ti in (1, 3, 30, 31, 9, 11, 13, 34, 35, 36)]
            # The change held back goes first; later changes may come between the point frames.
            spont = [i for i in spont if i < first_point]
            self.assertEqual(spont, list(range(first_point)), order)
            # The change frame (TI 1) goes before its time-tagged frame (TI 30) of the same point.
            cos = [i for i in spont if order[i][0] == 1 and any(a == POINT for a, _ in elements(frames[i]))]
            soe = [i for i in spont if order[i][0] == 30 and any(a == POINT for a, _ in elements(frames[i]))]
            self.assertTrue(cos and soe, order)
            self.assertLess(cos[0], soe[0])
            cos_v = [v for a, v in elements(frames[cos[0]]) if a == POINT][0]
            soe_v = [v for a, v in elements(frames[soe[0]]) if a == POINT][0]
            self.assertEqual(cos_v[0] & 1, soe_v[0] & 1, "the same state in both frames")
            st = stamp(soe_v[1:])
            end = time.monotonic() + 5
            while st not in self.yx_log() and time.monotonic() < end:
                time.sleep(0.2)
            self.assertIn(st, self.yx_log(), "the frame's time is the stored event's")
        finally:
            m.close()
            self.pcap.close()
        bad, seen = tshark_problems(self.cap, self.port)
        self.assertEqual(bad, "")
        self.assertGreater(seen, 10)


if __name__ == "__main__":
    unittest.main()
