"""The serial ports' holder of the simulated board (tools/ptyhold.py): a holder
that was killed (SIGKILL, no chance to clean up) leaves its links naming
pseudo-terminals that are gone; the next holder on the root replaces them with
live ones, and leaves a link a user made there."""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

from e2e_support import private_root

HERE = os.path.dirname(os.path.abspath(__file__))
HOLDER = os.path.join(HERE, "..", "..", "tools", "ptyhold.py")
PORTS = [6, 4, 13, 11, 8, 3, 14, 9, 5, 1, 15]


def wait_links(root, timeout=10.0):
    """The links at the root's serial ports once every one names a live
    device (the holder linked its own); fails naming the dead ones."""
    end = time.monotonic() + timeout
    while True:
        links = [os.path.join(root, "dev", "ttyAS%d" % n) for n in PORTS]
        dead = [p for p in links if not os.path.exists(p)]
        if not dead and os.path.exists(os.path.join(root, "dev", ".ptyhold-links")):
            return links
        if time.monotonic() > end:
            raise AssertionError("links naming no device: [%s]; the holder's list of links %s" % (
                ", ".join(sorted(dead)), "is there" if os.path.exists(os.path.join(root, "dev", ".ptyhold-links"))
                else "is missing"))
        time.sleep(0.05)


class PtyHoldTest(unittest.TestCase):
    def test_links_a_killed_holder_left_are_replaced(self):
        root = private_root("ptyhold")
        self.addCleanup(shutil.rmtree, root, True)
        os.makedirs(os.path.join(root, "dev"))
        os.symlink("/dev/null", os.path.join(root, "dev", "ttyAS1"))   # a user's device
        first = subprocess.Popen(["/usr/bin/python3", HOLDER, root])
        try:
            links = wait_links(root)
        finally:
            first.send_signal(signal.SIGKILL)
            first.wait()
        dead = [p for p in links if p.endswith("ttyAS6")][0]
        self.assertFalse(os.path.exists(dead), "a killed holder's pseudo-terminal is gone")
        second = subprocess.Popen(["/usr/bin/python3", HOLDER, root])
        try:
            wait_links(root)
            self.assertEqual(os.readlink(os.path.join(root, "dev", "ttyAS1")), "/dev/null", "a user's link is left")
        finally:
            second.send_signal(signal.SIGTERM)
            second.wait(timeout=10)
        left = sorted(n for n in os.listdir(os.path.join(root, "dev")))
        self.assertEqual(left, ["ttyAS1"], "the holder removes its own links and list on SIGTERM")


if __name__ == "__main__":
    sys.exit(unittest.main())
