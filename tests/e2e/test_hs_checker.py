"""The history checker as a user runs it (tests/e2e/hs_checker.py): with --json
its standard output is the JSON of what it read and nothing else, so that it can
be piped to a JSON reader, while the problem lines and the count go to standard
error; without --json they are its standard output. A directory that is not
there, an entry that cannot be read and wrong arguments are told on standard
error with status 2, never as a traceback."""
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import private_root  # noqa: E402

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hs_checker.py")
SOE_LINES = ["文件头：soe.msg,v1.0", "PLENWICK-TEST-0001,0001,02", "第0001条SOE：0x0007,1,2025-12-31 23:59:50.125"]


def msg_file(lines):
    """A msg file: GBK lines with CR LF between them and one final LF."""
    return ("\r\n".join(lines) + "\n").encode("gbk")


def check(*args):
    return subprocess.run(["/usr/bin/python3", CHECKER, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=60)


class Checker(unittest.TestCase):
    def setUp(self):
        self.work = private_root("hscheck")
        self.addCleanup(shutil.rmtree, self.work, True)

    def tree(self, name, with_bad):
        """A history directory with a good SOE file, and a CO file of an unknown
        name when `with_bad`; the directory and the bad file's path."""
        hist = os.path.join(self.work, name, "HISTORY")
        os.makedirs(os.path.join(hist, "SOE"))
        with open(os.path.join(hist, "SOE", "soe.msg"), "wb") as f:
            f.write(msg_file(SOE_LINES))
        bad = os.path.join(hist, "CO", "co.txt")
        if with_bad:
            os.makedirs(os.path.dirname(bad))
            with open(bad, "wb") as f:
                f.write(b"x")
        return hist, bad

    def test_json_alone_on_stdout(self):
        for name, with_bad, status in (("clean", False, 0), ("bad", True, 1)):
            with self.subTest(name):
                hist, bad = self.tree(name, with_bad)
                r = check(hist, "--json")
                self.assertEqual(r.returncode, status, r.stderr)
                summary = json.loads(r.stdout.decode("utf-8"))
                self.assertEqual(summary["SOE/soe.msg"]["count"], 1)
                self.assertEqual(summary["SOE/soe.msg"]["records"], SOE_LINES[2:])
                self.assertEqual(sorted(summary), ["CO/co.txt", "SOE/soe.msg"] if with_bad else ["SOE/soe.msg"])
                err = f"{bad}: unknown name\nchecked 2 files, 1 problems\n" if with_bad else \
                    "checked 1 files, 0 problems\n"
                self.assertEqual(r.stderr.decode("utf-8"), err)

    def test_without_json_the_lines_are_stdout(self):
        hist, bad = self.tree("bad", True)
        r = check(hist)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout.decode("utf-8"), f"{bad}: unknown name\nchecked 2 files, 1 problems\n")
        self.assertEqual(r.stderr, b"")

    def test_bad_arguments_and_missing_directory(self):
        hist, _ = self.tree("args", False)
        missing = os.path.join(self.work, "no-such-dir")
        unreadable, _ = self.tree("dir-entry", False)
        os.makedirs(os.path.join(unreadable, "SOE", "soe2.msg"))
        usage = "hs_checker.py HISTORY_DIR [--devname TEXT] [--json]"
        cases = (
            ("no directory", [], usage),
            ("two directories", [hist, hist], usage),
            ("--devname without its text", [hist, "--devname"], usage),
            ("a directory that is not there", [missing, "--json"], f"hs_checker.py: {missing}: no such directory"),
            ("a file in place of the directory", [os.path.join(hist, "SOE", "soe.msg")], "no such directory"),
            ("an entry that cannot be read", [unreadable, "--json"], "Is a directory"),
        )
        for name, args, err in cases:
            with self.subTest(name):
                r = check(*args)
                self.assertEqual(r.returncode, 2, r.stdout)
                self.assertEqual(r.stdout, b"")
                self.assertIn(err, r.stderr.decode("utf-8"))


if __name__ == "__main__":
    unittest.main()
