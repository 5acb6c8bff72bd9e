"""Fault values over IEC 60870-5-101: the shipped fault scenario trips switch 1
of a commissioned terminal while a master written from the standard polls
channel 0 ("/dev/ttyAS6", unbalanced, two-byte link address, cause and common
address). With fault values on ("E9" = 1) a type 42 frame follows the trip's
time-tagged events, and another one its return: cause 3 (spontaneous), VSQ 0, one point (its type 30, the
stage-I trip's own address in the demonstration table, its value and CP56Time2a)
and its measured values as short floats (type 13, two-byte addresses); with
them off none comes. Every frame of the line decodes in tshark's IEC 101
dissector with nothing malformed; the terminal's private types on this line are
listed below and are only checked for their frame."""
import os
import shutil
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import RUN_SETTINGS, Terminal, decode_101, fault_scenario, private_root  # noqa: E402
from test_iec101_serial import Line, fixed, var  # noqa: E402

FAULT_AT = 15.0       # seconds of co-processor time: the link is up and interrogated by then
STAGE1_POINT = 0x20   # the demonstration table's point of switch 1's stage-I trip
# The terminal's private types a master sees on this line (no standard
# definition for a dissector to hold them to): 42 fault values.
PRIVATE_TYPES = (42,)


def asdu_of(f):
    """(type, VSQ, cause, information octets) of a variable frame with two-byte
    link address, cause and common address."""
    return f[7], f[8], f[9], f[13:-2]


class Iec101FaultValuesTest(unittest.TestCase):
    def run_fault(self, ev_para):
        """The frames a master polling channel 0 collected from the link's start
        to some seconds after the trip; and the line's log for tshark."""
        with Terminal() as t:
            t.write_config(settings=[*RUN_SETTINGS, "E15=%d" % t.port_104, "E34=0", "E6=0", "E9=%d" % ev_para])
            master, slave = t.serial_port("ttyAS6")
            t.start_scenario(fault_scenario(FAULT_AT))
            t.start(sim=False)
            line = Line(master)
            frames = []
            try:
                t.wait_main_loop()
                f = None
                deadline = time.monotonic() + 10
                while f is None and time.monotonic() < deadline:
                    f = line.ask(fixed(0x49), 1.0)
                self.assertIsNotNone(f, t.out.text()[-2000:])
                self.assertEqual(line.ask(fixed(0x40))[0], 0x10)
                # The end of initialisation (FCB 1), then the interrogation that lets events flow.
                self.assertEqual(line.ask(fixed(0x7A))[7], 70)
                fcb = 0x00
                line.ask(var(0x53 | fcb, 100, 1, 6, [0, 0, 20]))
                tripped_at = None
                deadline = time.monotonic() + FAULT_AT + 40
                while time.monotonic() < deadline:
                    fcb ^= 0x20
                    f = line.ask(fixed(0x5B | fcb), 2.0)
                    if f is not None and f[0] == 0x68:
                        frames.append(f)
                    if tripped_at is None and "开关0保护跳闸" in t.out.text():
                        tripped_at = time.monotonic()
                    if tripped_at is not None and time.monotonic() - tripped_at > 5:
                        break
                    if f is not None and f[0] == 0x10:
                        time.sleep(0.1)
                self.assertIsNotNone(tripped_at, t.out.text()[-3000:])
                gi_end = next(i for i, x in enumerate(frames) if asdu_of(x)[0] == 100 and asdu_of(x)[2] == 10)
                self.assertTrue(any(asdu_of(x)[0] == 30 for x in frames[gi_end:]), "the trip's events came")
            finally:
                os.close(slave)
            return frames, line.log

    def test_fault_values_follow_the_trip_only_when_on(self):
        frames, log = self.run_fault(1)
        # One frame for the trip and one for its return, each on the stage-I point.
        values = [asdu_of(x)[3] for x in frames if asdu_of(x)[0] == 42]
        self.assertEqual([v[4] for v in values], [1, 0], [x.hex() for x in frames])
        self.assertEqual({struct.unpack_from("<H", v, 2)[0] for v in values}, {STAGE1_POINT})
        ti, vsq, cot, info = asdu_of(next(x for x in frames if asdu_of(x)[0] == 42))
        self.assertEqual((vsq, cot), (0, 3))
        self.assertEqual((info[0], info[1]), (1, 30), info.hex())
        self.assertEqual(struct.unpack_from("<H", info, 2)[0], STAGE1_POINT, info.hex())
        self.assertEqual(info[4], 1, "the trip's value")
        self.assertLessEqual(info[7] & 0x3F, 59, "CP56Time2a minutes")
        m = info[12]
        self.assertEqual(info[13], 13, "measured values as short floats")
        self.assertGreater(m, 0)
        self.assertEqual(len(info), 14 + 6 * m, info.hex())
        # Among them switch 1's phase A current, about 15 A at the trip.
        currents = {struct.unpack_from("<H", info, 14 + 6 * k)[0]: struct.unpack_from("<f", info, 16 + 6 * k)[0]
                    for k in range(m)}
        self.assertIn(0x4007, currents, info.hex())
        self.assertAlmostEqual(currents[0x4007], 15.0, delta=1.5)
        self.check_decode(log)

        frames, log = self.run_fault(0)
        self.assertFalse([x for x in frames if asdu_of(x)[0] == 42], "no fault values when off")
        self.check_decode(log)

    def check_decode(self, log):
        d = private_root("101cap")
        try:
            decoded = decode_101(self, os.path.join(d, "line.pcap"), log, "o", 20121)
        finally:
            shutil.rmtree(d, ignore_errors=True)
        if decoded is None:
            return
        self.assertIn("M_SP_TB_1", decoded)
        for f in (f for who, f in log if who == "o" and f[0] == 0x68):
            self.assertTrue(f[7] in PRIVATE_TYPES or f[7] < 128, f.hex())


if __name__ == "__main__":
    unittest.main()
