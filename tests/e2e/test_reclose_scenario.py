"""The shipped reclosing scenario (sim/reclose.scn) on the demonstration terminal
with one reclosing shot in service (line setting 12 = 1, as the README says):
reclosing charges, the transient fault at 20 s trips switch 1 and the reclose
3 s later holds (the load comes back); the permanent fault at 45 s trips it, the
reclose closes onto the fault, the second trip blocks reclosing and the breaker
stays open. Read from the event log and the simulator's breaker lines."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import SOURCE, Terminal, read_log  # noqa: E402


def events(t):
    """Switch 1's events (text after the time stamp), in order."""
    return [re.sub(r"^\S+ \S+ ", "", r) for r in read_log(t.path("/app/data/log_soe.txt")) if "开关01" in r]


class RecloseScenarioTest(unittest.TestCase):
    def test_one_shot_holds_on_a_transient_fault_and_locks_out_on_a_permanent_one(self):
        with open(os.path.join(SOURCE, "sim", "reclose.scn"), encoding="utf-8") as f:
            scn = f.read()
        with Terminal() as t:
            t.write_config(settings=["L2=1", "L17=5", "L18=0.1", "L148=0", "L12=1"])
            sim_out = t.start_scenario(scn)
            t.start(sim=False)
            t.wait_main_loop()
            deadline = time.monotonic() + 90
            while time.monotonic() < deadline and not any("重合闸闭锁" in e for e in events(t)):
                time.sleep(0.5)
            ev = events(t)
            self.assertIn("开关01 重合闸充电完成", ev)
            trips = [i for i, e in enumerate(ev) if e.startswith("开关01 过流I段动作 ")]
            shots = [i for i, e in enumerate(ev) if e == "开关01 一次重合动作"]
            self.assertEqual(len(trips), 3, "\n".join(ev))
            self.assertEqual(len(shots), 2, "\n".join(ev))
            # trip, reclose (holds), trip, reclose onto the fault, trip, lock-out.
            self.assertLess(trips[0], shots[0])
            self.assertLess(shots[0], trips[1])
            self.assertLess(trips[1], shots[1])
            self.assertLess(shots[1], trips[2])
            self.assertIn("开关01 重合闸闭锁", ev[trips[2]:])
            # The lock-out's trip is an event before the breaker has moved: wait
            # for its third opening itself (the earlier ones are there already).
            self.assertTrue(sim_out.wait_count("breaker 1 open", 3, 5), sim_out.text())
            moves = re.findall(r"breaker 1 (open|closed)\b", sim_out.text())
            self.assertEqual(moves, ["open", "closed", "open", "closed", "open"], sim_out.text())
            time.sleep(4.0)   # past a shot delay: no further reclose
            self.assertEqual(re.findall(r"breaker 1 (open|closed)\b", sim_out.text()), moves)


if __name__ == "__main__":
    unittest.main()
