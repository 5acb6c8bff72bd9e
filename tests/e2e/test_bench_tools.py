"""What `make bench` reads at face value: the goals table fails on a figure
outside its goal or missing (tools/bench_summary.py), and the idle floor's
census of a process against the fixed thread list flags a thread that is not on
it, without growing the floor (tools/measure_idle.py)."""
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import SOURCE, private_root  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE, "tools"))
import bench_summary  # noqa: E402
import measure_idle  # noqa: E402

SUMMARY = os.path.join(SOURCE, "tools", "bench_summary.py")


def figure(name, goal, measured, unit="ms", lower=True):
    return {"name": name, "goal": goal, "measured": measured, "unit": unit, "lower": lower}


def within(name):
    """A figure of that name inside its goal (a rate above it, the rest below)."""
    if name.startswith("file read"):
        return figure(name, 20.0, 150.0, "kB/s", lower=False)
    if "share of one core" in name:
        return figure(name, None, 12.0, "%")
    return figure(name, 100.0, 50.0)


class BenchSummary(unittest.TestCase):
    def setUp(self):
        self.work = private_root("benchsum")
        self.path = os.path.join(self.work, "figures.jsonl")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def summary(self, rows):
        if rows is not None:
            with open(self.path, "w") as f:
                for r in rows:
                    f.write(json.dumps(r) + "\n")
        return subprocess.run([sys.executable, SUMMARY, self.path], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)

    def test_exit_status_and_table(self):
        expected = list(bench_summary.EXPECTED)
        self.assertIn("idle CPU, terminal / floor", expected)
        self.assertIn("idle CPU, terminal, share of one core", expected)
        all_in = [within(n) for n in expected]
        first, rate = expected[0], "file read over IEC 104, w = 8"
        slow = [figure(first, 100.0, 150.0) if r["name"] == first else r for r in all_in]
        thin = [figure(rate, 50.0, 40.0, "kB/s", lower=False) if r["name"] == rate else r for r in all_in]
        cases = [
            # case, rows written (None: no file), exit status, text expected in the output
            ("every figure within its goal", all_in, 0, ["%d of %d figures within their goals" % (
                len(expected) - 1, len(expected) - 1)]),
            ("a time above its goal", slow, 1, [first]),
            ("a rate below its goal", thin, 1, [rate]),
            ("a figure missing", all_in[1:], 1, [first, "missing"]),
            ("every figure missing: no file", None, 1, expected),
        ]
        for name, rows, rc, texts in cases:
            with self.subTest(name):
                if os.path.exists(self.path):
                    os.unlink(self.path)
                out = self.summary(rows)
                self.assertEqual(out.returncode, rc, out.stdout)
                for t in texts:
                    self.assertIn(t, out.stdout)
                # The whole table is printed whatever the outcome: one line per expected figure.
                for n in expected:
                    self.assertIn(n, out.stdout)

    def test_a_figure_without_a_goal_is_shown_and_not_counted(self):
        rows = [within(n) for n in bench_summary.EXPECTED]
        out = self.summary(rows)
        self.assertEqual(out.returncode, 0, out.stdout)
        line = next(l for l in out.stdout.splitlines() if l.startswith("idle CPU, terminal, share of one core"))
        self.assertIn("12", line)
        self.assertNotIn("NO", line)


def named_sleepers(names_periods, ready, stop):
    """Threads of this process named and paced as given (name, period s)."""
    def run(name, period):
        with open("/proc/self/task/%d/comm" % threading.get_native_id(), "w") as f:
            f.write(name)
        ready.release()
        while not stop.is_set():
            time.sleep(period)
    ts = [threading.Thread(target=run, args=np, daemon=True) for np in names_periods]
    for t in ts:
        t.start()
    return ts


class IdleCensus(unittest.TestCase):
    def test_an_unlisted_thread_is_flagged_and_the_floor_stays(self):
        floor_before = measure_idle.floor_counts()
        # A stand-in terminal: two listed threads, one thread the list does not
        # have (at 10 ms, as an added periodic thread would run), one listed
        # name twice.
        script = (
            "import sys, threading, time\n"
            "sys.path.insert(0, %r)\n"
            "from test_bench_tools import named_sleepers\n"
            "ready, stop = threading.Semaphore(0), threading.Event()\n"
            "ts = named_sleepers([('rt_printf_func', 0.01), ('cal_thread', 0.05), ('stray_thread', 0.01),"
            " ('cal_thread', 0.05)], ready, stop)\n"
            "for _ in ts: ready.acquire()\n"
            "print('ready', flush=True)\n"
            "sys.stdin.read()\n" % os.path.dirname(os.path.abspath(__file__)))
        p = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(p.stdout.readline().strip(), "ready")
            rows, unlisted, missing = measure_idle.census(p.pid)
        finally:
            p.stdin.close()
            p.wait(10)
            p.stdout.close()
        text = "\n".join(rows)
        self.assertIn("stray_thread", unlisted)
        self.assertEqual(unlisted.count("cal_thread"), 1, text)
        self.assertNotIn("rt_printf_func", unlisted)
        self.assertIn("NOT ON THE LIST", next(r for r in rows if "stray_thread" in r))
        self.assertIn("A SECOND THREAD OF A LISTED NAME", text)
        # The process's main thread carries the interpreter's name: not on the list either.
        for n in ("timer_thread", "di_do_adc", "uart_isr_8", "mainloop_soft_isr_thread", "watchdog_thread"):
            self.assertIn(n, missing)
        self.assertNotIn("rt_printf_func", missing)
        self.assertNotIn("cal_thread", missing)
        self.assertEqual(measure_idle.floor_counts(), floor_before)
        self.assertEqual(floor_before, (11, [3, 3, 8]))


if __name__ == "__main__":
    unittest.main()
