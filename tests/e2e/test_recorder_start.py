"""The recorder's part of the terminal's life: its two threads run from start-up,
the recording and history directories exist, and the shutdown joins the threads."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import Terminal  # noqa: E402

RECORDER = ["_rcd_thread", "_rcd_writefile_"]   # the kernel keeps 15 bytes of "_rcd_writefile_t"


class RecorderStartTest(unittest.TestCase):
    def test_threads_and_directories(self):
        with Terminal() as t:
            t.start()
            self.assertTrue(t.out.wait_for("主循环启动..."), t.out.text())
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and not set(RECORDER) <= set(t.thread_names()):
                time.sleep(0.1)
            names = t.thread_names()
            for n in RECORDER:
                self.assertIn(n, names, names)
            for d in ["/app/COMTRADE", "/app/data/data", "/tmp/xdl_wave", "/app/HISTORY/SOE", "/app/HISTORY/CO",
                      "/app/HISTORY/EXV", "/app/HISTORY/FIXPT", "/app/HISTORY/FRZ", "/app/HISTORY/FLOWREV",
                      "/app/HISTORY/ULOG", "/app/HIS_DB_INFO"]:
                self.assertTrue(os.path.isdir(t.path(d)), d)
            self.assertNotIn("rcd_init err", t.out.text())
            self.assertNotIn("hf_init err", t.out.text())

            t.interrupt()
            self.assertTrue(t.out.wait_for("quorlet_exit"), t.out.text())
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and set(RECORDER) & set(t.thread_names()):
                time.sleep(0.1)
            self.assertFalse(set(RECORDER) & set(t.thread_names()), t.thread_names())
            self.assertIsNone(t.proc.poll())


if __name__ == "__main__":
    unittest.main()
