"""The host guard's count of test roots: a root that this run made (its tag,
PLENWICK_TEST_RUN, in the name) and left in /tmp fails the check; roots of
other runs sharing /tmp, made or removed meanwhile, and an earlier run's left
at the snapshot do not. The guard looks at a private directory in place of
/tmp (PLENWICK_HOST_GUARD_TMP)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import SOURCE, private_root  # noqa: E402

GUARD = os.path.join(SOURCE, "tests", "host_guard.py")
TAG = "0123abcd"


class HostGuardRoots(unittest.TestCase):
    def setUp(self):
        self.work = private_root("guard")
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
        # Roots of every other kind a test makes (the maintenance tool's, the
        # handheld tool's, the session's, the run script's, a capture's ...):
        # plenwick-KIND-TAG-* is this run's whatever KIND says.
        others = ["plenwick-%s-%s-%s" % (kind, TAG, suffix) for kind, suffix in
                  (("mt", "k2j4h6"), ("pda", "q1w2e3"), ("session", "a_9b8c"), ("run", "zz00yy"),
                   ("clock", "m3n4b5"), ("panel", "p0o9i8"), ("101cap", "c4p7u5"), ("guard", "g1u2a3"))]
        cases += [("a root of kind %s of this run left" % d.split("-")[1], [], [d], [], 1, [d]) for d in others]
        cases += [
            ("roots of other kinds of this run removed", [], others, others, 0, []),
            ("other runs' roots of other kinds made and left", [],
             ["plenwick-mt-ffff0000-k2j4h6", "plenwick-session-Zx8cV7", "plenwick-run-%s" % TAG,
              "plenwick-%s-x1y2z3" % TAG], [], 0, []),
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

    def test_a_root_of_the_helper_left_is_named(self):
        # Every root a test makes comes from private_root: one it leaves behind
        # fails the check, whatever its kind.
        snap = self.guard("snapshot")
        self.assertEqual(snap.returncode, 0, snap.stdout)
        with mock.patch.dict(os.environ, PLENWICK_TEST_RUN=TAG), mock.patch.object(tempfile, "tempdir", self.tmp):
            left = private_root("mt")
        self.assertEqual(os.path.dirname(left), self.tmp)
        self.assertRegex(os.path.basename(left), r"^plenwick-mt-%s-" % TAG)
        check = self.guard("check")
        self.assertEqual(check.returncode, 1, check.stdout)
        self.assertIn(left, check.stdout)

    def test_tests_make_their_directories_through_the_helper(self):
        # A directory made in /tmp by any other means than private_root carries
        # no run tag, so the check could not find it when it is left behind.
        made = re.compile(r"\b(mkdtemp|TemporaryDirectory)\(")
        found = []
        for top, _dirs, files in os.walk(os.path.join(SOURCE, "tests")):
            for name in files:
                if not name.endswith(".py"):
                    continue
                path = os.path.join(top, name)
                with open(path, encoding="utf-8") as f:
                    for no, line in enumerate(f, 1):
                        if made.search(line):
                            found.append("%s:%d: %s" % (os.path.relpath(path, SOURCE), no, line.strip()))
        helper = [f for f in found if f.startswith("tests/e2e/e2e_support.py:")]
        self.assertEqual(len(helper), 1, found)
        self.assertEqual(sorted(set(found) - set(helper)), [])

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
