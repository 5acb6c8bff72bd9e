"""The unit tests that compare the terminal's MAC addresses with the machine's
hold inside a network namespace of their own (`unshare -rn`, as a user may run
the tests), where /sys still shows the interfaces of the namespace that mounted
it: with only lo in the namespace they skip, and with an Ethernet interface of
its own (a veth pair whose end is named eth0, like the host's interface but with
another address) they compare that interface's address. Skipped where this
machine makes no user and network namespace, or has no `ip` to make the pair."""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import BUILD  # noqa: E402

CASES = (("test_set_file", "SetFixed.MacAddressFormat"),
         ("test_iec_fixed", "FixedInfo.MacAddressesOfBothNetworkCards"))


def in_namespace(script, *args):
    """`script` run by sh in a new user and network namespace, its arguments $1 ..."""
    return subprocess.run(["unshare", "-rn", "sh", "-c", script, "sh", *args], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace", timeout=120)


class MacTestsInANamespace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("unshare") is None:
            raise unittest.SkipTest("no unshare")
        try:
            made = in_namespace("true")
        except (OSError, subprocess.SubprocessError) as e:
            raise unittest.SkipTest("no network namespace: %s" % e)
        if made.returncode != 0:
            raise unittest.SkipTest("no network namespace: " + made.stdout.strip())

    def run_case(self, script, exe, name):
        out = in_namespace(script, os.path.join(BUILD, exe), "--gtest_filter=" + name)
        self.assertEqual(out.returncode, 0, out.stdout)
        return out.stdout

    def test_only_loopback_skips(self):
        for exe, name in CASES:
            with self.subTest(name):
                text = self.run_case('exec "$1" "$2"', exe, name)
                self.assertIn("[  SKIPPED ] " + name, text)

    def test_an_interface_of_the_namespace_is_compared(self):
        if shutil.which("ip") is None:
            self.skipTest("no ip (iproute2)")
        pair = in_namespace("ip link add eth0 type veth peer name eth9")
        if pair.returncode != 0:
            self.skipTest("no veth pair in a namespace: " + pair.stdout.strip())
        for exe, name in CASES:
            with self.subTest(name):
                text = self.run_case('ip link add eth0 type veth peer name eth9 && exec "$1" "$2"', exe, name)
                self.assertIn("[       OK ] " + name, text)


if __name__ == "__main__":
    unittest.main()
