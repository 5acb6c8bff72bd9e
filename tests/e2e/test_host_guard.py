"""The host guard's count of test roots: a root that this run made (its tag,
PLENWICK_TEST_RUN, in the name) and left in /tmp fails the check; roots of
other runs sharing /tmp, made or removed meanwhile, and an earlier run's left
at the snapshot do not. The guard looks at a private directory in place of
/tmp (PLENWICK_HOST_GUARD_TMP)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import SOURCE  # noqa: E402

GUARD = os.path.join(SOURCE, "tests", "host_guard.py")
TAG = "0123abcd"


class HostGuardRoots(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="plenwick-guard-")
        self.tmp = os.path.join(self.work, "tmp")
        os.mkdir(self.tmp)
        self.state = os.path.join(self.work, "state.json")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def guard(self, mode, tag=TAG):
        env = dict(os.environ, PLENWICK_HOST_GUARD_TMP=self.tmp)
        env.pop("PLENWICK_TEST_RUN", None)
        if tag is not None:
            env["PLENWICK_TEST_RUN"] = tag
        return subprocess.run([sys.executable, GUARD, mode, self.state, SOURCE], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def make(self, name):
        os.makedirs(os.path.join(self.tmp, name, "app", "data"))
        with open(os.path.join(self.tmp, name, "app", "data", "e2prom.bin"), "wb") as f:
            f.write(b"\0" * 16)

    def test_roots(self):
        mine_test, mine_e2e = "plenwick-test-%s-aB3dE9" % TAG, "plenwick-e2e-%s-x1y2z3" % TAG
        cases = [
            # name, made before the snapshot, made after it, removed before the check, exit, named
            ("a test root of this run left", [], [mine_test], [], 1, [mine_test]),
            ("an e2e root of this run left", [], [mine_e2e], [], 1, [mine_e2e]),
            ("both left, beside another run's", [], [mine_test, mine_e2e, "plenwick-test-ffff0000-Qw3rTy"], [], 1,
             [mine_test, mine_e2e]),
            ("this run's roots removed", [], [mine_test, mine_e2e], [mine_test, mine_e2e], 0, []),
            ("other runs' roots made and left", [],
             ["plenwick-test-ffff0000-Qw3rTy", "plenwick-e2e-ffff0000-As5dF6", "plenwick-test-Zx8cV7",
              "plenwick-e2e-Lk9jH8"], [], 0, []),
            ("another run's root removed meanwhile", ["plenwick-test-ffff0000-Qw3rTy"], [],
             ["plenwick-test-ffff0000-Qw3rTy"], 0, []),
            ("an earlier run's root there at the snapshot", [mine_test], [], [], 0, []),
        ]
        for name, before, after, removed, rc, named in cases:
            with self.subTest(name):
                shutil.rmtree(self.tmp)
                os.mkdir(self.tmp)
                for d in before:
                    self.make(d)
                snap = self.guard("snapshot")
                self.assertEqual(snap.returncode, 0, snap.stdout)
                for d in after:
                    self.make(d)
                for d in removed:
                    shutil.rmtree(os.path.join(self.tmp, d))
                check = self.guard("check")
                self.assertEqual(check.returncode, rc, check.stdout)
                for d in named:
                    self.assertIn(os.path.join(self.tmp, d), check.stdout)
                for d in set(before + after) - set(named):
                    self.assertNotIn(d, check.stdout)

    def test_without_a_tag_roots_are_not_counted(self):
        # A run without a tag (a test binary started by hand) cannot tell its
        # roots from another run's: the guard says so and counts none.
        snap = self.guard("snapshot", tag=None)
        self.assertEqual(snap.returncode, 0, snap.stdout)
        self.make("plenwick-test-Zx8cV7")
        check = self.guard("check", tag=None)
        self.assertEqual(check.returncode, 0, check.stdout)
        self.assertIn("no run tag", check.stdout)


if __name__ == "__main__":
    unittest.main()
