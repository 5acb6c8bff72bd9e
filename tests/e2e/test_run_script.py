"""`make run`'s script: the terminal and the simulator start on a private root
and Ctrl-C (SIGINT to the process group) stops both."""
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


class RunScriptTest(unittest.TestCase):
    def test_starts_both_and_ctrl_c_stops_both(self):
        root = tempfile.mkdtemp(prefix="plenwick-run-")
        env = dict(os.environ, PLENWICK_RUN_ROOT=root)
        env.pop("PLENWICK_ROOT", None)
        p = subprocess.Popen(["bash", os.path.join(SOURCE, "tools", "run.sh"), BUILD], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        out = Output(p.stdout)
        try:
            self.assertTrue(out.wait_for("主循环启动...", 30), out.text())
            # The configuration writer ran, the simulator fills the sample ring.
            # and the settings writer commissioned the terminal.
            for f in ("equ_cfg.bin", "brd_res.bin", "acfactor.bin", "dcfactor.bin", "iectable.bin", "e2prom.bin"):
                self.assertTrue(os.path.exists(os.path.join(root, "app/data", f)), f)
            self.assertTrue(os.path.exists(os.path.join(root, "dev/arv-shmem")))
            self.assertTrue(out.wait_for("裸核版本号", 15), out.text())   # the sampling pass met the simulator
            # Every serial channel finds its port: threads run, no failed opens.
            self.assertTrue(out.wait_for("uart_isr_thread---0", 15), out.text())
            for port in (6, 4, 13, 11, 8, 3, 14, 9, 5, 1, 15):
                self.assertTrue(os.path.islink(os.path.join(root, "dev", "ttyAS%d" % port)), port)
            os.killpg(p.pid, signal.SIGINT)
            p.wait(timeout=15)
            self.assertIn("quorlet_exit", out.text())
            self.assertIn("run: stopped", out.text())
            self.assertNotIn("inside open", out.text())
            self.assertFalse(os.path.lexists(os.path.join(root, "dev", "ttyAS6")), "the links go with the ports")
        finally:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
