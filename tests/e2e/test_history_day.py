"""Whole process across midnight: the terminal and its simulated co-processor run
on one wall clock moved to 2025-12-31 23:59:30 local time (PLENWICK_CLOCK_START).

The history part (published measurements through midnight, a restart at 00:14:45,
every file passed through tests/e2e/hs_checker.py) needs the measurement pass and
a way to store the internal settings rows 65 and 66 from outside; it runs when
PLENWICK_E2E_HISTORY=1 and is skipped otherwise."""
import calendar
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support  # noqa: E402
import hs_checker  # noqa: E402

LOCAL_OFFSET = 28800


def local_epoch(y, mo, d, h, mi, s):
    """System-clock seconds at which the terminal's local time is the given time."""
    return calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0)) - LOCAL_OFFSET


class ClockStart(unittest.TestCase):
    def start(self, t, start_local, anchor):
        t.env["PLENWICK_CLOCK_START"] = str(local_epoch(*start_local))
        t.env["PLENWICK_CLOCK_ANCHOR"] = repr(anchor)
        t.start()
        self.assertTrue(t.out.wait_for("主循环启动..."), t.out.text())

    def test_terminal_runs_on_the_moved_clock(self):
        with e2e_support.Terminal() as t:
            anchor = time.time()
            self.start(t, (2025, 12, 31, 23, 59, 30), anchor)
            deadline = time.monotonic() + 10
            text = ""
            while time.monotonic() < deadline:
                try:
                    with open(t.path("/app/data/log_err.txt"), "rb") as f:
                        text = f.read().decode("gbk", errors="replace")
                except OSError:
                    text = ""
                if "上电完成" in text:
                    break
                time.sleep(0.1)
            # The power-on line carries the moved local time, within the seconds
            # the start-up took.
            self.assertRegex(text, r"2025-12-31 23:59:3[0-9]\.[0-9]{6} 上电完成", text[-400:])
            # The history is off by default: nothing is written under /app/HISTORY.
            self.assertFalse(os.path.isdir(t.path("/app/HISTORY/FIXPT")) and os.listdir(t.path("/app/HISTORY/FIXPT")))

    @unittest.skipUnless(os.environ.get("PLENWICK_E2E_HISTORY") == "1",
                         "needs published measurements and stored history settings")
    def test_day_boundary_history(self):
        with e2e_support.Terminal() as t:
            scenario = t.path("/tmp/day.scn")
            with open(scenario, "w") as f:
                # Phase A of switch 1 steps up 15 s and 40 s after the start
                # (23:59:45 and 00:00:10); a digital input goes on at 23:59:50 and
                # off at 00:00:05.
                f.write("scale 4 100\nchan 4 amp 1 phys\nat 15 chan 4 amp 5 phys\nat 40 chan 4 amp 9 phys\n"
                        "at 20 di 3 on\nat 35 di 3 off\n")
            subprocess.run([os.path.join(e2e_support.BUILD, "cfgwriter"), "--history", "1", "--form", "0"],
                           env=t.env, check=True)
            anchor = time.time()
            t.env["PLENWICK_CLOCK_START"] = str(local_epoch(2025, 12, 31, 23, 59, 30))
            t.env["PLENWICK_CLOCK_ANCHOR"] = repr(anchor)
            t.start(sim_args=("-s", scenario))
            self.assertTrue(t.out.wait_for("主循环启动..."), t.out.text())
            time.sleep(45)
            hist = t.path("/app/HISTORY")
            problems, summary = hs_checker.check_tree(hist)
            self.assertEqual(problems, [])
            self.assertIn("EXV/exv20251231.msg", summary)
            self.assertEqual(summary["FIXPT/fixpt20260101.msg"]["count"], 1)
            self.assertEqual(summary["FIXPT/fixpt20260101.msg"]["sections"][0]["time"], "2026-01-01 00:00:00.000")
            frz = summary["FRZ/frz20251231.msg"]["sections"]
            self.assertEqual([s["time"] for s in frz[-2:]], ["2026-01-01 00:00:00.000"] * 2)


if __name__ == "__main__":
    unittest.main()
