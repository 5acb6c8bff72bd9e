"""Records on the panel in the whole terminal (`make run`'s script with the
panel simulator and the fault scenario): the protection event pops up over the
main menu in the event or key-record browser."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import SOURCE, RunScript, private_root, run_env  # noqa: E402
from iec104_master import free_port  # noqa: E402
from panel_sim import screen, wait_screen  # noqa: E402


class PanelSettingsTest(unittest.TestCase):
    def start(self, root):
        t = RunScript(run_env(root, free_port()))   # ports of its own
        self.assertTrue(t.out.wait_for("主循环启动...", 30), t.out.text())
        self.assertTrue(wait_screen(root, "主 菜 单", 15), screen(root))
        return t

    def test_fault_event_pops_up_over_the_main_menu(self):
        root = private_root("pop")
        t = None
        try:
            os.makedirs(root, exist_ok=True)
            shutil.copy(os.path.join(SOURCE, "sim", "fault.scn"), os.path.join(root, "scenario.scn"))
            t = self.start(root)
            self.assertTrue(wait_screen(root, "过流I段动作", 40), screen(root))
            s = screen(root)
            self.assertTrue("<事件记录>" in s or "<关键记录>" in s, s)
            self.assertIn("开关1过流I段动作", s.replace("\n", ""))
        finally:
            if t:
                t.stop()
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
