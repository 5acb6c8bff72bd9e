"""The panel's menus in the whole terminal: `make run`'s script starts the
terminal with the panel simulator; the screen shows the main menu, keys walk to
the measurement page with live values, Esc on the main menu shows the clock.
Prints the panel frames per refresh on a steady screen."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import BUILD, SOURCE, Output  # noqa: E402


def screen(root):
    try:
        with open(os.path.join(root, "panel/screen.txt"), encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def wait_screen(root, text, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if text in screen(root):
            return True
        time.sleep(0.05)
    return False


def main_menu_rows():
    """The main menu's row texts as the menu table's source writes them."""
    with open(os.path.join(SOURCE, "app", "hmi", "hmi_menu_tbl.cpp"), encoding="utf-8") as f:
        src = f.read()
    at = src.index('b.head(0, "<主 菜 单>"')
    m = re.search(r"const t\[6\] = \{([^}]*)\}", src[at:])
    return re.findall(r'"([^"]*)"', m.group(1))


def wait_for(cond, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(0.05)
    return False


class PanelMenuTest(unittest.TestCase):
    def test_walk_the_menus(self):
        root = tempfile.mkdtemp(prefix="plenwick-menu-")
        env = dict(os.environ, PLENWICK_RUN_ROOT=root)
        env.pop("PLENWICK_ROOT", None)
        p = subprocess.Popen(["bash", os.path.join(SOURCE, "tools", "run.sh"), BUILD], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        out = Output(p.stdout)
        try:
            self.assertTrue(out.wait_for("主循环启动...", 30), out.text())
            self.assertTrue(wait_screen(root, "主 菜 单", 15), screen(root))
            s = screen(root)
            rows = main_menu_rows()
            self.assertEqual(len(rows), 6)
            for row in rows:
                self.assertIn(row, s)

            def key(code):
                with open(os.path.join(root, "panel/keys"), "w") as k:
                    k.write(f"key {code}\n")
                time.sleep(0.4)

            # Steady screen: frames per refresh (the menu task runs every 100 ms).
            log = os.path.join(root, "panel/frames.log")
            def rx_count():
                with open(log) as f:
                    return sum(1 for line in f if line.startswith("rx "))
            n0, t0 = rx_count(), time.monotonic()
            time.sleep(2.0)
            per = (rx_count() - n0) / ((time.monotonic() - t0) / 0.1)
            print(f"panel: {per:.2f} frames per refresh on a steady main menu")

            key(1)   # Enter on the running state row
            self.assertTrue(wait_screen(root, "运行工况", 5), screen(root))
            self.assertTrue(wait_screen(root, "测 量 值", 5), screen(root))
            key(1)   # measurements
            self.assertTrue(wait_screen(root, "<测量值", 5), screen(root))
            # Live values: a name, "=" and a value with three decimals.
            self.assertTrue(wait_for(lambda: re.search(r"=-?\d+\.\d{3}", screen(root)), 5), screen(root))
            key(2)
            key(2)
            self.assertTrue(wait_screen(root, "主 菜 单", 5), screen(root))
            # The records menu and its four record kinds; Esc back.
            for _ in range(3):
                key(4)
            key(1)
            self.assertTrue(wait_screen(root, "<记录查询>", 5), screen(root))
            for row in ("事件记录", "操作记录", "关键记录", "动作记录"):
                self.assertIn(row, screen(root))
            # The maintenance password is refused (its page is not there yet) with the message form.
            key(2)
            self.assertTrue(wait_screen(root, "主 菜 单", 5), screen(root))
            key(4)
            key(1)
            self.assertTrue(wait_screen(root, "密码:", 5), screen(root))
            key(1)   # edit the entry
            key(1)   # take it: the check fails
            self.assertTrue(wait_screen(root, "输入密码错误!", 5), screen(root))
            key(1)   # back from the message: the main menu
            self.assertTrue(wait_screen(root, "主 菜 单", 5), screen(root))
            key(2)   # Esc on the main menu: the clock page (its date, no menu rows)
            self.assertTrue(wait_for(lambda: "主 菜 单" not in screen(root)
                                     and re.search(r"20\d\d-\d\d-\d\d", screen(root)), 10), screen(root))
            os.killpg(p.pid, signal.SIGINT)
            p.wait(timeout=15)
        finally:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
