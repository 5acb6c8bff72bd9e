"""A simulated fault trips switch 1 of a commissioned terminal, in wall time: the
demo configuration and the settings (overcurrent stage I on, 5 A, 0.1 s, stored
through the settings store by tools/setwriter) on a fresh root, the co-processor
simulator playing the fault scenario, the terminal as `make run` starts it. The
trip shows on the console, the fault events in the event log in their order, the
breaker's new position in the tele-signal log, and the simulator's samples give
the time from the fault to the breaker seeing its trip line."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import Terminal, fault_scenario, read_log  # noqa: E402

FAULT_AT = 3.0        # seconds of co-processor time
RATE = 6400


class FaultTripTest(unittest.TestCase):
    def test_switch_one_trips_on_a_phase_a_fault(self):
        with Terminal() as t:
            t.write_config(settings=["L2=1", "L17=5", "L18=0.1", "L148=0"])
            scn = fault_scenario(FAULT_AT)
            self.assertIn("at %.2f chan 9 amp 15" % FAULT_AT, scn)
            sim_out = t.start_scenario(scn)
            t.start(sim=False)
            out = t.out
            t.wait_main_loop()
            self.assertTrue(out.wait_for("开关0保护跳闸\r\n", 40), out.text())
            self.assertTrue(out.wait_for("开关0整组复归\r\n", 30), out.text())
            text = out.text()
            self.assertNotIn("定值无效产生", text)
            self.assertRegex(text, r"protect_tbl_qd:i=0,daaa=\d+,dTBLValue=468\.\r\n")
            self.assertNotIn("开关1保护跳闸", text)
            self.assertNotIn("开关2保护跳闸", text)

            # The event log: the trip events in order, then their return.
            want = ["开关01 过流I段动作", "开关01 A相短路故障", "开关01 过流I段A相短路故障", "开关01 短路故障",
                    "开关01 故障总", "开关01 保护动作总"]
            deadline = time.monotonic() + 10
            soe = []
            while time.monotonic() < deadline:
                soe = read_log(t.path("/app/data/log_soe.txt"))
                if any("保护动作总返回" in line for line in soe):
                    break
                time.sleep(0.2)
            found = []
            for line in soe:
                for w in want:
                    if re.search(re.escape(w) + r"( |$)", line) and "返回" not in line:
                        found.append(w)
            self.assertEqual(found[:len(want)], want, "\n".join(soe))
            trip = next(line for line in soe if "过流I段动作" in line and "返回" not in line)
            m = re.search(r"Ia=([0-9.]+)A", trip)
            self.assertIsNotNone(m, trip)
            self.assertAlmostEqual(float(m.group(1)), 15.0, delta=0.3)
            self.assertTrue(any("开关01 保护动作总返回" in line for line in soe), "\n".join(soe))
            # A clean trip (the breaker opens, the current goes) is no trip failure.
            self.assertFalse(any("跳闸失败" in line for line in soe), "\n".join(soe))

            # The breaker opened: the position inputs in the tele-signal log.
            yx = read_log(t.path("/app/data/log_yx.txt"))
            self.assertTrue(any("开关1 合位" in line and "1->0" in line for line in yx), "\n".join(yx))
            self.assertTrue(any("开关1 分位" in line and "0->1" in line for line in yx), "\n".join(yx))

            # Fault to trip line, by the simulator's samples: stage time 0.1 s within
            # one 5 ms pass, plus the 1.25 ms the breaker polls its lines at and however
            # far the terminal's sampling runs behind the simulator on a loaded machine
            # (the stepped test holds the exact arithmetic).
            self.assertTrue(sim_out.wait_for("breaker 1 open", 5), sim_out.text())
            s = sim_out.text()
            fault = int(re.search(r"sample (\d+): at chan 9 amp 15", s).group(1))
            seen = int(re.search(r"sample (\d+): breaker 1 sees its trip line", s).group(1))
            ms = (seen - fault) * 1000.0 / RATE
            print("[ trip time ] whole process: fault to trip line %.2f ms" % ms)
            # The floor is in the simulator's sample time and holds however the samples
            # reach the terminal (a loaded machine lets them pile up and drain in one
            # pass); the stepped tests hold the exact timing. A pickup first seen in
            # such a pass counts from that pass, so a host that holds the sampling
            # thread off makes the trip late by as much, never early: the ceiling
            # only says the stage trips, and soon.
            self.assertGreaterEqual(ms, 95.0)
            self.assertLessEqual(ms, 600.0)
            self.assertNotIn("breaker 2 sees", s)
            self.assertNotIn("breaker 3 sees", s)


if __name__ == "__main__":
    unittest.main()
