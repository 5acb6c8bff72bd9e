"""The whole fault, from the current step to the master station: a commissioned
terminal (the demo configuration; overcurrent stage I on switch 1 at 5 A, 0.1 s;
internal row 54 "过流故障启动" on; equipment parameter E9 "事件参数上送" 1) and
the simulated co-processor playing the fault scenario, a master station on the
terminal's IEC 104 port. Phase A of switch 1 steps from its 1 A load to 15 A,
three times the pickup: the trip relay, the breaker opening, the protection
events as TI 30 and TI 42 at the master, a BAY recording in "/app/COMTRADE/"
that the independent COMTRADE reader accepts and whose phase-A column holds the
injected current, the recording's name handed to the master on request (TI 177).
Every frame is decoded by tshark's IEC 104 dissector."""
import json
import math
import os
import re
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import SOURCE, Terminal, fault_scenario, listen_104  # noqa: E402
from iec104_master import (Master, Pcap, asdu, cot_of, elements, start_data_transfer, ti_of,  # noqa: E402
                           tshark_problems)

FAULT_AT = 8.0        # seconds of co-processor time: after the master's interrogation
LOAD_A, FAULT_A = 1.0, 15.0   # r.m.s. of phase A of switch 1 (sim/fault.scn)
ROWS_PER_CYCLE = 128
PRE_ROWS = 192 * 4    # six cycles before the trigger
READER = os.path.join(SOURCE, "tests", "support", "comtrade_check.py")
TRIP_POINT = 3        # demo table: switch 1's protection-trip event
OPEN_POINT = 2        # switch 1's open position
DOUBLE_POINT = 12     # switch 1's positions as a double point
STAGE1_POINT = 0x20   # switch 1's stage-I trip, the event that carries the fault values


def points(f):
    """(ioa, value byte) of each element of a time-tagged TI 30/31 frame."""
    return [(a, e[0]) for a, e in elements(f)]


class FaultRecordTest(unittest.TestCase):
    def test_fault_from_current_step_to_master(self):
        with Terminal() as t:
            t.write_config(settings=["L2=1", "L17=5", "L18=0.1", "L148=0", "C54=1", "E9=1"])
            scn = fault_scenario(FAULT_AT)
            self.assertIn("at %.2f chan 9 amp %g" % (FAULT_AT, FAULT_A), scn)
            self.assertIn("chan 9 amp %.1f phase -30 phys" % LOAD_A, scn)
            sim_out = t.start_scenario(scn)
            t0 = time.monotonic()
            t.start(sim=False)
            out = t.out
            self.assertTrue(out.wait_for(listen_104(t.port_104), FAULT_AT - 1), out.text())

            cap = t.path("/fault.pcap")
            pcap = Pcap(cap)
            m = Master(t.port_104, pcap)
            try:
                self.assertIsNotNone(start_data_transfer(m))
                # General interrogation: from its termination on, events are sent spontaneously.
                m.send_i(asdu(100, 6, 0, [20]))
                gi_end = m.expect(lambda f: ti_of(f) == 100 and cot_of(f) == 10, 5)
                self.assertIsNotNone(gi_end)
                ready = time.monotonic() - t0
                print("[ fault record ] interrogation done %.2f s after the simulator's start" % ready)
                self.assertLess(ready, FAULT_AT - 0.5, "interrogation after the fault")

                # The fault: the trip relay seen by the simulated breaker, which opens.
                self.assertTrue(out.wait_for("开关0保护跳闸\r\n", FAULT_AT + 10), out.text())
                self.assertTrue(sim_out.wait_for("breaker 1 open", 5), sim_out.text())
                self.assertIn("breaker 1 sees its trip line", sim_out.text())

                # At the master: the protection-trip point and the open position (TI 30),
                # and the fault event with its values (TI 42).
                got = {}
                end = time.monotonic() + 10
                while time.monotonic() < end and (42 not in got or not {(TRIP_POINT, 1), (OPEN_POINT, 1)} <=
                                                  got.get(30, set())):
                    f = m.expect(lambda f: ti_of(f) in (30, 31, 42) and cot_of(f) == 3,
                                 max(0.1, end - time.monotonic()))
                    if f is None:
                        break
                    if ti_of(f) == 42:
                        got.setdefault(42, []).append(f)
                    else:
                        got.setdefault(ti_of(f), set()).update((a, v & 3 if ti_of(f) == 31 else v & 1)
                                                               for a, v in points(f) if a != DOUBLE_POINT)
                self.assertIn((TRIP_POINT, 1), got.get(30, set()), got)
                self.assertIn((OPEN_POINT, 1), got.get(30, set()), got)
                self.assertIn(42, got, "fault event with its values")
                ev = got[42][0]
                self.assertEqual(ev[12], 1, "one event")
                self.assertIn(ev[13], (30, 31), "the event's own type")
                self.assertEqual(struct.unpack_from("<H", ev, 14)[0], STAGE1_POINT, "the event's own point")
                nv = ev[24]
                self.assertGreater(nv, 0, "the fault values")
                self.assertEqual(ev[25], 13, "values as short floats")
                self.assertEqual(len(ev), 26 + 7 * nv)
                values = [struct.unpack_from("<f", ev, 26 + 7 * k + 3)[0] for k in range(nv)]
                self.assertTrue(any(abs(v - FAULT_A) < 0.3 for v in values), values)

                # The recording: a BAY pair in /app/COMTRADE/, accepted by the independent reader.
                comtrade = t.path("/app/COMTRADE")
                pair = []
                end = time.monotonic() + 10
                while time.monotonic() < end and not pair:
                    names = sorted(n for n in os.listdir(comtrade) if n.startswith("BAY"))
                    cfgs = [n for n in names if n.endswith(".cfg") and n[:-4] + ".dat" in names]
                    pair = cfgs[:1]
                    if not pair:
                        time.sleep(0.2)
                self.assertTrue(pair, os.listdir(comtrade))
                cfg_name = pair[0]
                self.assertRegex(cfg_name, r"^BAY\d+_\d{4}_")
                r = subprocess.run(["/usr/bin/python3", READER, os.path.join(comtrade, cfg_name)],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                rec = json.loads(r.stdout)
                # Switch 1's phase-A current: named by the channel and the switch, phase A, in amperes.
                ia = [i for i, c in enumerate(rec["analog"])
                      if re.fullmatch(r"B?IA1", c["ch_id"]) and c["ph"] == "A" and c["uu"] == "A"]
                self.assertEqual(len(ia), 1, rec["analog"])
                col = ia[0] + 1
                r = subprocess.run(["/usr/bin/python3", READER, os.path.join(comtrade, cfg_name), "--column",
                                    str(col)], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stdout)
                rec = json.loads(r.stdout)
                ch = rec["analog"][col - 1]
                amps = [ch["a"] * x + ch["b"] for x in rec["columns"][str(col)]]
                self.assertGreater(len(amps), PRE_ROWS + 4 * ROWS_PER_CYCLE)
                # The scale's resolution: two counts of the recording, one count of the
                # simulator's channel (fault.scn: 234.11223 counts an ampere), and the crest
                # falling between two rows (128 a cycle).
                tol = 2 * abs(ch["a"]) + 1 / 234.11223 + FAULT_A * math.sqrt(2) * (1 - math.cos(math.pi / 128))
                # Before the trigger: the load current.
                pre = amps[:PRE_ROWS - 2 * ROWS_PER_CYCLE]
                self.assertAlmostEqual(max(abs(v) for v in pre), LOAD_A * math.sqrt(2),
                                       delta=0.02 * LOAD_A * math.sqrt(2) + abs(ch["a"]))
                # The step: the first row above twice the load peak, within two cycles of row 769.
                step = next(i for i, v in enumerate(amps) if abs(v) > 3 * LOAD_A * math.sqrt(2)) + 1
                self.assertLessEqual(abs(step - (PRE_ROWS + 1)), 2 * ROWS_PER_CYCLE, step)
                # After it, for two cycles: the fault current, peak = 1.4142 x r.m.s.
                fault = amps[step + ROWS_PER_CYCLE // 2: step + ROWS_PER_CYCLE // 2 + 2 * ROWS_PER_CYCLE]
                peak = max(abs(v) for v in fault)
                rms = math.sqrt(sum(v * v for v in fault) / len(fault))
                print("[ fault record ] %s: Ia peak %.3f A, r.m.s. %.3f A, step at row %d, a = %g A"
                      % (cfg_name, peak, rms, step, ch["a"]))
                self.assertAlmostEqual(peak, FAULT_A * 1.4142, delta=tol)
                self.assertAlmostEqual(rms, FAULT_A, delta=tol)

                # The recording's name, handed to the master on request.
                m.send_i(asdu(177, 6, 0, []))
                ans = m.expect(lambda f: ti_of(f) == 177, 5)
                self.assertIsNotNone(ans)
                self.assertEqual(ans[15], 1, "a name is waiting")
                name = ans[17:17 + ans[16]].decode("ascii")
                self.assertIn(name, (cfg_name, cfg_name[:-4] + ".dat"))
                m.frames(0.5)
            finally:
                m.close()
                pcap.close()
            bad, seen = tshark_problems(cap, t.port_104)
            self.assertEqual(bad, "")
            self.assertGreater(seen, 5)


if __name__ == "__main__":
    unittest.main()
