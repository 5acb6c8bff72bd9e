"""The shipped earth-fault scenario (sim/earth.scn, its times halved to keep the
test short) on the demonstration terminal with the settings the README names:
internal setting 22 "零序电压自产" = 1 (3U0 derived from the phase voltages, the
demo measuring none) and line setting 36 "接地选线告警投退" = 1. The earth fault
on switch 1's feeder is reported in zone, the one on another feeder out of zone,
and every switch sees the zero-sequence voltage; nothing trips."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import SOURCE, Terminal, read_log  # noqa: E402

IN_ZONE, OUT_OF_ZONE = "开关01 小电流接地区内告警", "开关01 小电流接地区外故障"


def events(t):
    """The event log's records without their time stamps, in order."""
    return [re.sub(r"^\S+ \S+ ", "", r) for r in read_log(t.path("/app/data/log_soe.txt"))]


class EarthScenarioTest(unittest.TestCase):
    def test_in_zone_then_out_of_zone(self):
        with open(os.path.join(SOURCE, "sim", "earth.scn"), encoding="utf-8") as f:
            scn = f.read()
        scn = re.sub(r"^at (\d+(?:\.\d+)?) ", lambda m: "at %.2f " % (float(m.group(1)) / 2), scn, flags=re.M)
        with Terminal() as t:
            t.write_config(settings=["L2=1", "L17=5", "L18=0.1", "L148=0", "C22=1", "L36=1"])
            t.start_scenario(scn)
            t.start(sim=False)
            t.wait_main_loop()
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and OUT_OF_ZONE + "返回" not in events(t):
                time.sleep(0.5)
            ev = events(t)
            self.assertIn(IN_ZONE, ev, "\n".join(ev))
            self.assertIn(OUT_OF_ZONE, ev, "\n".join(ev))
            self.assertLess(ev.index(IN_ZONE), ev.index(IN_ZONE + "返回"))
            self.assertLess(ev.index(IN_ZONE + "返回"), ev.index(OUT_OF_ZONE))
            self.assertEqual(ev.count(IN_ZONE), 1, "\n".join(ev))
            self.assertEqual(ev.count(OUT_OF_ZONE), 1, "\n".join(ev))
            for sw in (1, 2, 3):
                self.assertTrue(any(e.startswith("开关%02d 小电流接地零压1告警 3U0=" % sw) for e in ev), sw)
            self.assertFalse(any("跳闸" in e or "保护动作总" in e for e in ev), "\n".join(ev))
            self.assertNotIn("保护跳闸", t.out.text())


if __name__ == "__main__":
    unittest.main()
