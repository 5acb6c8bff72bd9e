"""A permanent fault on switch 1 of a commissioned terminal, in wall time: the
terminal trips, recloses once onto the fault, trips again at once through the
post-fault acceleration and keeps the switch open until a signal reset. The demo
configuration with the station's signal-reset input, the settings `make run`
stores plus one reclose after 1.0 s (15 s charge, no voltage checks) and the
post-fault acceleration (5 A, 0 s); the simulator's breaker of switch 1 feeds its
currents, so the fault comes back when it closes. Asserted on what the event log,
the operation log and the simulator show."""
import datetime
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import Terminal, read_log  # noqa: E402

FAULT_AT = 25.0      # seconds of co-processor time: the reclose has charged (15 s) by then
RESET_AT = 33.0      # the signal-reset input, well after the switch stayed open 5 s
RESET_INPUT = 7      # control-board input of "信号复归" (cfgwriter --reset-input)

SCENARIO = """
scale 1 36.01921
scale 3 36.01921
scale 5 36.01921
scale 7 36.01921
chan 1 amp 57.735 phase 0 phys
chan 3 amp 57.735 phase -120 phys
chan 5 amp 57.735 phase 120 phys
scale 9 234.11223
scale 11 234.11223
scale 13 234.11223
scale 4 234.11223
scale 2 234.11223
scale 12 234.11223
scale 0 234.11223
scale 6 234.11223
chan 9 amp 1.0 phase -30 phys
chan 11 amp 1.0 phase -150 phys
chan 13 amp 1.0 phase 90 phys
chan 4 amp 0.9 phase -145 phys
chan 2 amp 0.9 phase 95 phys
chan 12 amp 0.8 phase -20 phys
chan 0 amp 0.8 phase -140 phys
chan 6 amp 0.8 phase 100 phys
breaker 1 close 104 trip 96 pos_on 0 pos_off 1 time 50 closed feeds 9,11,13,15
breaker 2 close 97 trip 102 pos_on 2 pos_off 3 time 50 closed
breaker 3 close 101 trip 98 pos_on 4 pos_off 5 time 50 closed
at %(fault).2f chan 9 amp 15 phase -30 phys
at %(reset).2f di %(di)d on
at %(reset_off).2f di %(di)d off
""" % {"fault": FAULT_AT, "reset": RESET_AT, "reset_off": RESET_AT + 0.5, "di": RESET_INPUT}

SETTINGS = ["L2=1", "L17=5", "L18=0.1", "L148=0", "C54=1",     # as `make run` stores them
            "L10=1", "L27=5", "L28=0",                          # post-fault acceleration
            "L12=1", "L13=0", "L32=1.0", "L14=0", "L15=0"]      # one reclose, no voltage checks

LINE = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}) (?:开关(\d\d) )?(\S+)")


def events(path):
    """(time in seconds, switch or 0, name, value) of the log's event lines, in order."""
    out = []
    for line in read_log(path):
        m = LINE.match(line)
        if not m:
            continue
        t = datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
        name = m.group(3)
        on = 1
        for back in ("返回", "消失", "恢复", "退出"):
            if name.endswith(back):
                name, on = name[: -len(back)], 0
        out.append((t, int(m.group(2) or 0), name, on))
    return out


class PermanentFaultTest(unittest.TestCase):
    def test_trip_reclose_onto_the_fault_trip_again_and_stay_open_until_reset(self):
        with Terminal() as t:
            t.write_config(cfg_args=["--reset-input"], settings=SETTINGS)
            sim_out = t.start_scenario(SCENARIO)
            t.start(sim=False)
            out = t.out
            t.wait_main_loop()
            # The whole sequence plays in co-processor time; wait for the reset
            # input and the block's return in the event log.
            self.assertTrue(sim_out.wait_for("at di %d off" % RESET_INPUT, FAULT_AT + 30), sim_out.text())
            soe_path = t.path("/app/data/log_soe.txt")
            deadline = time.monotonic() + 10
            ev = []
            while time.monotonic() < deadline:
                ev = [e for e in events(soe_path) if e[1] == 1]
                if ("重合闸闭锁", 0) in [(e[2], e[3]) for e in ev]:
                    break
                time.sleep(0.2)
            lines = "\n".join("%.3f %s %d" % (e[0], e[2], e[3]) for e in ev)

            def at(name, value, after=-1.0):
                """Time of the first record of `name` with `value` later than `after`."""
                for e in ev:
                    if e[2] == name and e[3] == value and e[0] > after:
                        return e[0]
                self.fail("no %s=%d after %.3f in\n%s\n--- console\n%s" % (name, value, after, lines, out.text()[-6000:]))

            charged = at("重合闸充电完成", 1)
            trip1 = at("过流I段动作", 1, charged)
            at("A相短路故障", 1, charged)
            start = at("重合闸启动", 1, trip1)
            shot = at("一次重合动作", 1, start)
            start_back = at("重合闸启动", 0, start)
            self.assertLessEqual(start_back, shot + 0.05, lines)
            self.assertAlmostEqual(shot - start, 1.0, delta=0.015, msg=lines)
            acc = at("过流加速动作", 1, shot)
            self.assertLess(acc - shot, 0.3, lines)
            block = at("重合闸闭锁", 1, shot)
            self.assertGreaterEqual(block, acc - 0.001, lines)
            at("重合闸充电完成", 0, shot - 0.001)
            # Nothing restarted the reclose after the block, and it closed once.
            self.assertEqual([e for e in ev if e[2] == "重合闸启动" and e[3] == 1 and e[0] > start], [], lines)
            self.assertEqual([e for e in ev if e[2] == "一次重合动作" and e[3] == 1], [(shot, 1, "一次重合动作", 1)], lines)
            # The reset input clears the block; the panel-less reset leaves no
            # "信号复归" operation, since the indications were cleared first. (The
            # switch's own automatic reset may log one in the moments after the
            # reclose, while the switch is closed and the returning fault current
            # has not started the stages yet: an operation whose fault has gone.)
            released = at("重合闸闭锁", 0, block)
            self.assertGreater(released - block, 5.0, lines)
            self.assertNotIn(("重合闸充电完成", 1), [(e[2], e[3]) for e in ev if block < e[0] < released], lines)
            ops = read_log(t.path("/app/data/log_operate.txt"))
            resets = [line for line in ops if "信号复归" in line and LINE.match(line)
                      and datetime.datetime.strptime(LINE.match(line).group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
                      >= acc - 0.001]
            self.assertEqual(resets, [], "\n".join(ops) + "\n" + lines)

            # The simulator: trip, one close, trip again, then nothing until the reset.
            s = sim_out.text()
            moves = re.findall(r"sample (\d+): breaker 1 (sees its close line|sees its trip line)", s)
            self.assertEqual([m[1] for m in moves], ["sees its trip line", "sees its close line", "sees its trip line"], s)
            rate = 6400
            fault = int(re.search(r"sample (\d+): at chan 9 amp 15", s).group(1))
            reset = int(re.search(r"sample (\d+): at di %d on" % RESET_INPUT, s).group(1))
            trip_a, close, trip_b = (int(m[0]) for m in moves)
            self.assertLess((trip_a - fault) / rate, 0.2, s)
            self.assertAlmostEqual((close - trip_a) / rate, 1.05, delta=0.1, msg=s)   # open 50 ms, then the 1.0 s shot
            self.assertLess((trip_b - close) / rate, 0.3, s)
            self.assertGreater((reset - trip_b) / rate, 5.0, s)
            self.assertFalse(t.sim.poll() is not None, "the simulator kept running")
            print("[ permanent fault ] shot %.3f s after the start, acceleration %.3f s after the shot, "
                  "block released %.1f s after it" % (shot - start, acc - shot, released - block))


if __name__ == "__main__":
    unittest.main()
