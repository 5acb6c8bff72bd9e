"""The terminal starts on its simulated board, runs its threads, and stops on SIGINT."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import Terminal  # noqa: E402


class StartupTest(unittest.TestCase):
    def test_start_run_and_stop(self):
        with Terminal() as t:
            t.start()
            self.assertTrue(t.out.wait_for("thread create success!"), t.out.text())
            self.assertTrue(t.out.wait_for("主循环启动..."), t.out.text())
            text = t.out.text()
            order = ["thread create success!", "Thread created successfully: app_main_loop", "主循环启动..."]
            positions = [text.find(s) for s in order]
            self.assertTrue(all(p >= 0 for p in positions), text)
            self.assertEqual(positions[1:], sorted(positions[1:]), text)

            # The emulated EEPROM is created, the eth1 address line is recorded, not run.
            self.assertTrue(os.path.exists(t.path("/app/data/e2prom.bin")))
            self.assertEqual(os.path.getsize(t.path("/app/data/e2prom.bin")), 262144)
            self.assertIn("/sbin/ifconfig eth1 192.168.2.100", t.commands())

            # The worker threads exist under their names (the kernel keeps 15 bytes).
            # (each worker names itself once it runs, so allow a loaded machine some time)
            want = ["QX_DTU_CALL", "mainloop_soft_i", "app_main_loop", "di_do_adc", "cal_thread",
                    "sync_func", "timer_thread", "watchdog_thread", "rt_printf_func"]
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and not set(want) <= set(t.thread_names()):
                time.sleep(0.1)
            names = t.thread_names()
            for n in want:
                self.assertIn(n, names, names)

            # SIGINT: the stop sequence runs once and the process stays alive.
            t.interrupt()
            self.assertTrue(t.out.wait_for("quorlet_exit"), t.out.text())
            time.sleep(0.5)
            self.assertIsNone(t.proc.poll())      # the process stays alive after its shutdown
            t.interrupt()                         # a second SIGINT does nothing
            time.sleep(1.0)
            self.assertEqual(t.out.text().count("quorlet_exit"), 1)
            # The stop starts no clear-text service (telnet, ftp).
            self.assertNotIn("/etc/init.d/inetd start", t.commands())


if __name__ == "__main__":
    unittest.main()
