"""The panel's LEDs in the whole terminal: `make run`'s script on a fresh root
plays the fault scenario (sim/fault.scn, its fault moved earlier); the
demonstration configuration puts the panel board in slot 2 with its LED rows
(tools/api/cfg_writer.h: LED 1 run, 2 remote, 3 local, 4 + 2 (s - 1) the trip LED
of switch s). The panel simulator's screen.txt shows the LED states it was sent:
the run LED flashes slowly on a healthy terminal, the trip LED of switch 1 lights
steadily once the fault has tripped it, and the other switches' stay dark."""
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import RunScript, fault_scenario, private_root, run_env  # noqa: E402
from iec104_master import free_port  # noqa: E402
from panel_sim import screen, wait_for  # noqa: E402

LED_RUN, LED_REMOTE, LED_LOCAL = 1, 2, 3
OFF, FAST, SLOW, ON = 0, 1, 2, 3


def led_trip(sw):
    return 4 + 2 * (sw - 1)


def leds(root):
    """The 32 LED states of the panel's last LED words (none before the first)."""
    m = re.search(r"^leds((?: \d)+)$", screen(root), re.M)
    return [int(v) for v in m.group(1).split()] if m else []


class PanelLedsTest(unittest.TestCase):
    def test_run_led_flashes_and_the_trip_led_lights(self):
        root = private_root("leds")
        with open(os.path.join(root, "scenario.scn"), "w", encoding="utf-8") as f:
            f.write(fault_scenario(12.0))
        run = RunScript(run_env(root, free_port()))   # ports of its own
        out = run.out
        try:
            self.assertTrue(out.wait_for("主循环启动...", 30), out.text())
            self.assertTrue(wait_for(lambda: len(leds(root)) == 32 and leds(root)[LED_RUN] == SLOW, 20),
                            f"run LED: {leds(root)}\n{out.text()}")
            before = leds(root)
            self.assertEqual([before[led_trip(s)] for s in (1, 2, 3)], [OFF] * 3, before)
            # Remote or local, one of the two.
            self.assertEqual(sorted([before[LED_REMOTE], before[LED_LOCAL]]), [OFF, ON], before)

            self.assertTrue(out.wait_for("开关0保护跳闸\r\n", 60), out.text())
            # On failure the console tail shows whether the automatic reset of a closed
            # switch (its ".") took the LED.
            self.assertTrue(wait_for(lambda: leds(root)[led_trip(1)] == ON, 10),
                            f"{leds(root)}\n{out.text()[-3000:]}")
            after = leds(root)
            self.assertEqual([after[led_trip(s)] for s in (2, 3)], [OFF, OFF], after)
            self.assertEqual(after[LED_RUN], SLOW, after)
            run.end()
        finally:
            run.kill()
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
