"""The panel's menus in the whole terminal: `make run`'s script starts the
terminal with the panel simulator; the screen shows the main menu, keys walk to
the measurement page with live values, Esc on the main menu shows the clock.
Prints the panel frames per refresh on a steady screen."""
import os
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
            for row in ("运行工况", "参数设置", "运行管理", "记录查询", "系统维护", "装置信息"):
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
            self.assertTrue(wait_screen(root, "=", 5), screen(root))
            key(2)
            key(2)
            self.assertTrue(wait_screen(root, "主 菜 单", 5), screen(root))
            key(2)   # Esc on the main menu: the clock page
            self.assertTrue(wait_screen(root, "20", 5), screen(root))
            time.sleep(0.5)
            self.assertNotIn("主 菜 单", screen(root))
            os.killpg(p.pid, signal.SIGINT)
            p.wait(timeout=15)
        finally:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
