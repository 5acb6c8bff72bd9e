"""The front panel in the whole terminal: `make run`'s script starts the terminal,
the co-processor simulator and the panel simulator; the panel is initialised,
cleared and lit, gets its LED words and is then polled; a key is answered.
Prints the key-to-answer time and the bus byte rate."""
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import RunScript, private_root, run_env  # noqa: E402
from iec104_master import free_port  # noqa: E402

INIT = "682525680100"
CLEAR = "6805056802000000000281"
LIGHT_ON = "680606680801000000000981"
POLL = "6805056800000000000081"
KEY_ACK = "6805056820000000002081"


def frames(log):
    """(time of reading, direction, hex) of every frame in the panel's log so far."""
    try:
        with open(log) as f:
            return [line.split() for line in f if line.startswith(("rx ", "tx "))]
    except FileNotFoundError:
        return []


class PanelTest(unittest.TestCase):
    def test_panel_comes_up_and_answers_a_key(self):
        root = private_root("panel")
        run = RunScript(run_env(root, free_port()))   # ports of its own
        out = run.out
        log = os.path.join(root, "panel/frames.log")
        try:
            self.assertTrue(out.wait_for("主循环启动...", 30), out.text())
            deadline = time.monotonic() + 15
            seen = []   # time each received frame was first seen
            while time.monotonic() < deadline:
                rx = [h for d, h in frames(log) if d == "rx"]
                seen += [time.monotonic()] * (len(rx) - len(seen))
                if len(rx) >= 6 and rx[-1] == POLL:
                    break
                time.sleep(0.02)
            rx = [h for d, h in frames(log) if d == "rx"]
            self.assertGreaterEqual(len(rx), 5, rx)
            self.assertTrue(rx[0].startswith(INIT), rx[:4])
            self.assertEqual(rx[1:3], [CLEAR, LIGHT_ON])
            self.assertTrue(rx[3].startswith("680d0d6809"), "LED words follow")
            self.assertLess(seen[3] - seen[0], 2.0, "command 9 within 2 s")
            self.assertEqual(rx[-1], POLL)

            # A key: the time from the key command to the terminal's acknowledge.
            start_bytes = sum(len(h) // 2 for _, h in frames(log))
            t0 = time.monotonic()
            with open(os.path.join(root, "panel/keys"), "w") as k:
                k.write("key 5\n")
            while time.monotonic() - t0 < 5 and KEY_ACK not in [h for d, h in frames(log) if d == "rx"]:
                time.sleep(0.005)
            t_key = time.monotonic() - t0
            self.assertIn(KEY_ACK, [h for d, h in frames(log) if d == "rx"])
            time.sleep(2.0)
            rate = (sum(len(h) // 2 for _, h in frames(log)) - start_bytes) / (time.monotonic() - t0)
            print(f"panel: key to acknowledge {t_key * 1000:.0f} ms; bus {rate:.0f} B/s (limit 200 B/s received)")
            with open(os.path.join(root, "panel/status")) as f:
                self.assertIn("bad 0", f.read(), "every frame checks clean")
            run.end()
        finally:
            run.kill()
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
