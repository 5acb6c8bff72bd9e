"""The panel's menus in the whole terminal: `make run`'s script starts the
terminal with the panel simulator; the screen shows the main menu, keys walk to
the measurement page with live values and to the GOOSE inputs (the distributed
automation's received signals by name), Esc on the main menu shows the clock.
Prints the panel frames per refresh on a steady screen.

Each key waits for the screen change it causes (the text grid and the reversed
cells the simulator writes), never for a fixed time."""
import os
import re
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import SOURCE, RunScript, private_root, run_env  # noqa: E402
from iec104_master import free_port  # noqa: E402
from panel_sim import DOWN, ENTER, ESC, Panel, focus, focused, screen, wait_for, wait_screen  # noqa: E402


def main_menu_rows():
    """The main menu's row texts as the menu table's source writes them."""
    with open(os.path.join(SOURCE, "app", "hmi", "hmi_menu_tbl.cpp"), encoding="utf-8") as f:
        src = f.read()
    at = src.index('b.head(0, "<主 菜 单>"')
    m = re.search(r"const t\[6\] = \{([^}]*)\}", src[at:])
    return re.findall(r'"([^"]*)"', m.group(1))


class PanelMenuTest(unittest.TestCase):
    def test_walk_the_menus(self):
        root = private_root("menu")
        run = RunScript(run_env(root, free_port()))   # ports of its own
        out = run.out
        try:
            key = Panel(root).key

            def menu(title, row):
                return lambda: title in screen(root) and focused(root, row)

            self.assertTrue(out.wait_for("主循环启动...", 30), out.text())
            self.assertTrue(wait_for(menu("主 菜 单", "运行工况"), 30), screen(root))
            s = screen(root)
            rows = main_menu_rows()
            self.assertEqual(len(rows), 6)
            for row in rows:
                self.assertIn(row, s)

            # Steady screen: frames per refresh (the menu task runs every 100 ms).
            log = os.path.join(root, "panel/frames.log")
            def rx_count():
                with open(log) as f:
                    return sum(1 for line in f if line.startswith("rx "))
            n0, t0 = rx_count(), time.monotonic()
            time.sleep(2.0)
            per = (rx_count() - n0) / ((time.monotonic() - t0) / 0.1)
            print(f"panel: {per:.2f} frames per refresh on a steady main menu")

            key(ENTER, menu("<运行工况>", "测 量 值"), "running state")
            self.assertTrue(wait_screen(root, "运行工况", 5), screen(root))
            self.assertTrue(wait_screen(root, "测 量 值", 5), screen(root))
            key(ENTER, lambda: "<测量值" in screen(root) and focused(root, "="), "measurements")
            self.assertTrue(wait_screen(root, "<测量值", 5), screen(root))
            # Live values: a name, "=" and a value with three decimals.
            self.assertTrue(wait_for(lambda: re.search(r"=-?\d+\.\d{3}", screen(root)), 5), screen(root))
            key(ESC, menu("<运行工况>", "测 量 值"), "back to the running state")
            # The GOOSE inputs: the distributed automation's received signals by name.
            for row in ("开关遥信", "板卡遥信", "GOOSE开入"):
                key(DOWN, lambda r=row: focused(root, r), row)
            key(ENTER, lambda: "<goose开入" in screen(root), "GOOSE inputs")
            self.assertTrue(wait_screen(root, "M侧节点故障01", 5), screen(root))
            key(ESC, menu("<运行工况>", "GOOSE开入"), "back to the running state")
            key(ESC, menu("主 菜 单", "运行工况"), "back to the main menu")
            self.assertTrue(wait_screen(root, "主 菜 单", 5), screen(root))
            # The records menu and its four record kinds; Esc back.
            for row in ("参数设置", "运行管理", "记录查询"):
                key(DOWN, lambda r=row: focused(root, r), row)
            key(ENTER, menu("<记录查询>", "事件记录"), "records")
            self.assertTrue(wait_screen(root, "<记录查询>", 5), screen(root))
            for row in ("事件记录", "操作记录", "关键记录", "动作记录"):
                self.assertIn(row, screen(root))
            # The maintenance password is refused (its page is not there yet) with the message form.
            key(ESC, menu("主 菜 单", "记录查询"), "back to the main menu")
            self.assertTrue(wait_screen(root, "主 菜 单", 5), screen(root))
            key(DOWN, lambda: focused(root, "系统维护"), "系统维护")
            key(ENTER, lambda: "密码:" in screen(root) and focused(root, "0000"), "maintenance password")
            self.assertTrue(wait_screen(root, "密码:", 5), screen(root))
            # Edit the entry: the cursor stands on its first digit.
            key(ENTER, lambda: any(t == "0" for _, _, t in focus(root)), "edit the entry")
            key(ENTER, lambda: "输入密码错误!" in screen(root), "take it: the check fails")
            self.assertTrue(wait_screen(root, "输入密码错误!", 5), screen(root))
            key(ENTER, menu("主 菜 单", "系统维护"), "back from the message: the main menu")
            self.assertTrue(wait_screen(root, "主 菜 单", 5), screen(root))
            # Esc on the main menu: the clock page (its date, no menu rows).
            clock = lambda: "主 菜 单" not in screen(root) and re.search(r"20\d\d-\d\d-\d\d", screen(root))  # noqa: E731
            key(ESC, clock, "the clock page")
            self.assertTrue(wait_for(clock, 10), screen(root))
            run.end()
        finally:
            run.kill()
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
