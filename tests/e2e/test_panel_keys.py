"""Keys typed at a person's pace reach the menu engine, every one and in order:
`make run`'s script starts the terminal with the panel simulator; on the
maintenance password entry the digit editor takes 50 keys written to the panel
FIFO 0.1 s apart (a mix of digit steps and cursor moves, so that any lost or
reordered key leaves another number), and the entry then shows the number the
50 keys make.

The keys are written at a fixed pace on purpose (that pace is what is tested);
every wait for the terminal polls the screen files."""
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import RunScript, private_root, run_env  # noqa: E402
from iec104_master import free_port  # noqa: E402
from panel_sim import DOWN, ENTER, LEFT, RIGHT, UP, Panel, focused, screen, wait_for  # noqa: E402

# 50 keys on "0000", cursor on digit 1: 9, 8, 7, 6 steps up with a move right
# between them (33 keys, "9876"), three moves left (back to digit 1), then
# 3, 2, 1 and 5 steps up with a move right between them (digits wrap 9 -> 0).
KEYS = ([UP] * 9 + [RIGHT] + [UP] * 8 + [RIGHT] + [UP] * 7 + [RIGHT] + [UP] * 6 + [LEFT] * 3 +
        [UP] * 3 + [RIGHT] + [UP] * 2 + [RIGHT] + [UP] * 1 + [RIGHT] + [UP] * 5)
RESULT = "2081"


class PanelKeysTest(unittest.TestCase):
    def test_fifty_keys_at_ten_a_second_all_count(self):
        self.assertEqual(len(KEYS), 50)
        root = private_root("keys")
        run = RunScript(run_env(root, free_port()))   # ports of its own
        out = run.out
        try:
            panel = Panel(root)
            self.assertTrue(out.wait_for("主循环启动...", 30), out.text())
            self.assertTrue(wait_for(lambda: "主 菜 单" in screen(root) and focused(root, "运行工况"), 30),
                            screen(root))
            for row in ("参数设置", "运行管理", "记录查询", "系统维护"):
                panel.key(DOWN, lambda r=row: focused(root, r), row)
            panel.key(ENTER, lambda: "密码:" in screen(root) and focused(root, "0000"), "maintenance password")
            field_y = [y for y, _, t in panel.focus() if "0000" in t][0]

            def cursor():
                runs = [r for r in panel.focus() if r[0] == field_y]
                return runs[0][1] if runs else -1

            panel.key(ENTER, lambda: cursor() >= 0 and "0000" in panel.line(field_y), "edit the entry")
            with open(os.path.join(root, "panel/keys"), "w") as k:
                for code in KEYS:
                    k.write(f"key {code}\n")
                    k.flush()
                    time.sleep(0.1)
            shown = wait_for(lambda: RESULT in panel.line(field_y), 30)
            self.assertTrue(shown, f"the entry after 50 keys: {panel.line(field_y)!r}, want {RESULT}\n{screen(root)}")
            run.end()
        finally:
            run.kill()
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
