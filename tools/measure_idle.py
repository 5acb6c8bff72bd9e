#!/usr/bin/python3
"""Measures the idle terminal's CPU time against a floor measured beside it:
the terminal on its simulated board with the demonstration configuration, its
serial ports held as `make run` holds them (tools/ptyhold.py) and no master,
and idle_floor (the 500 us tick, the 1 ms pass, the 10, 50 and
100 ms sleepers and one paced thread per serial channel the terminal serves)
running at the same time; both processes' CPU time over the same windows, and
the ratio.

The floor has one plain sleeper (no work) per terminal thread that sleeps
periodically at 10, 50 or 100 ms. Those are found in the running terminal
before the floor starts: every thread other than the tick, the pass and the
serial channels whose wake rate (voluntary context switches) over a short
window is 100, 20 or 10 a second within 30 %. Threads at other periods (the
200 ms links, slower ones) are not in the floor. Beside the figure the ratio
against the earlier floor of one sleeper per period is printed (the same
windows without the extra sleepers' CPU).

CPU time is the scheduler's own count per thread (/proc/<pid>/task/<tid>/
schedstat, nanoseconds), not the 10 ms clock-tick samples of /proc/<pid>/stat.
The machine is shared, so the figure is the median of several windows, with
their spread.

The floor's tick and pass run with the scheduling the terminal's own tick
(timer_thread) and 1 ms pass (di_do_adc) have: the same policy, priority and
CPUs. A real-time thread's wake-up costs more than an ordinary one's on a
loaded machine (it preempts whatever runs there), and that cost belongs to the
tick and the pass as the terminal defines them, not to work the terminal could
leave out. Windows alternate with a floor of ordinary threads, whose ratio is
printed beside it.

Usage: measure_idle.py BUILD_DIR [WINDOWS [SECONDS]]"""
import os
import statistics
import subprocess
import sys
import time

# measure_support puts tests/e2e on the import path.
from measure_support import clean_up, new_root, prepare_root, report, start_board, start_terminal

SETTLE = 5.0     # seconds after the main loop's start before measuring
WINDOWS = 10     # windows measured, alternating floor scheduling (even: the terminal's, odd: ordinary)
WINDOW = 3.0     # seconds each
GOAL = 1.3       # terminal / floor

# Terminal thread -> the floor thread that is its pacing alone.
MIRRORED = {"timer_thread": "floor_tick", "di_do_adc": "floor_pass"}
PERIODS_MS = (10, 50, 100)   # the sleepers' periods, in idle_floor's argument order
RATE_WINDOW = 2.0            # seconds the terminal's wake rates are counted over
RATE_TOLERANCE = 0.3         # a thread's rate within 30 % of 1000 / period


def per_thread(pid, value):
    """{tid: (name, value(tid's /proc directory))} of a process's threads; a
    thread that ends while it is read is left out."""
    out = {}
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/comm") as f:
                name = f.read().strip()
            out[int(tid)] = (name, value(f"{base}/{tid}"))
        except (OSError, ValueError, IndexError, StopIteration):
            continue
    return out


def _cpu_ns(d):
    with open(f"{d}/schedstat") as f:
        return int(f.read().split()[0])


def _voluntary(d):
    with open(f"{d}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt_switches:"))


def tasks(pid):
    """{tid: (name, CPU nanoseconds)} of a process's threads."""
    return per_thread(pid, _cpu_ns)


def part(name):
    """The part of the terminal or floor a thread belongs to."""
    if name in ("timer_thread", "floor_tick"):
        return "tick"
    if name in ("di_do_adc", "floor_pass"):
        return "pass"
    if name.startswith("uart_isr_") or name.startswith("floor_uart_"):
        return "serial"
    return "rest"


def extra_sleeper(name):
    """A floor sleeper beyond the first of its period (floor_10ms_1, ...)."""
    if not name.startswith("floor_") or "ms_" not in name:
        return False
    return name.rsplit("_", 1)[1] != "0"


def usage(before, after, wall):
    """Per part and in total: milliseconds of CPU per second of the window;
    "extra": the part of "rest" spent by the floor's extra sleepers."""
    parts = {"tick": 0.0, "pass": 0.0, "serial": 0.0, "rest": 0.0}
    extra = 0.0
    for tid, (name, ns) in after.items():
        ms = (ns - before.get(tid, (name, 0))[1]) / 1e6 / wall
        parts[part(name)] += ms
        if extra_sleeper(name):
            extra += ms
    parts["total"] = sum(parts.values())
    parts["extra"] = extra
    return parts


def wakes(pid):
    """{tid: (name, voluntary context switches)} of a process's threads."""
    return per_thread(pid, _voluntary)


def periodic_sleepers(pid):
    """{period ms: [thread names]} of the terminal's threads that wake at one
    of PERIODS_MS, the tick, the pass and the serial channels left out."""
    before = wakes(pid)
    t0 = time.monotonic()
    time.sleep(RATE_WINDOW)
    after = wakes(pid)
    wall = time.monotonic() - t0
    found = {p: [] for p in PERIODS_MS}
    for tid, (name, n) in sorted(after.items(), key=lambda x: x[1][0]):
        if tid not in before or part(name) != "rest":
            continue
        rate = (n - before[tid][1]) / wall
        for p in PERIODS_MS:
            if abs(rate - 1000.0 / p) <= RATE_TOLERANCE * 1000.0 / p:
                found[p].append(name)
    return found


def serial_threads(pid):
    return sum(1 for name, _ in tasks(pid).values() if name.startswith("uart_isr_"))


def by_name(pid):
    return {name: tid for tid, (name, _) in tasks(pid).items()}


def scheduling(tid):
    return os.sched_getscheduler(tid), os.sched_getparam(tid), os.sched_getaffinity(tid)


def apply(tid, sched):
    """Gives a thread a scheduling; False when the system refuses it."""
    policy, param, cpus = sched
    try:
        os.sched_setaffinity(tid, cpus)
        os.sched_setscheduler(tid, policy, param)
        return True
    except OSError:
        return False


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    windows = int(sys.argv[2]) if len(sys.argv) > 2 else WINDOWS
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else WINDOW
    root, env = new_root("plenwick-idle-")
    procs = []
    try:
        prepare_root(build, root, env)
        # The serial ports as `make run` gives them: pseudo-terminals held open.
        procs.append(subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "ptyhold.py"), root]))
        end = time.monotonic() + 10
        while not os.path.exists(os.path.join(root, "dev/ttyAS15")) and time.monotonic() < end:
            time.sleep(0.05)
        procs.append(start_board(build, root, env))
        term, out = start_terminal(root, env)
        procs.append(term)
        if not out.wait_for("主循环启动...", 30):
            print("measure: the main loop did not start")
            return 1
        time.sleep(SETTLE)
        channels = serial_threads(term.pid)
        sleepers = periodic_sleepers(term.pid)
        for p in PERIODS_MS:
            print(f"  terminal threads sleeping {p} ms: {len(sleepers[p])} ({', '.join(sleepers[p]) or '-'})")
        counts = [str(len(sleepers[p])) for p in PERIODS_MS]
        floor = subprocess.Popen([os.path.join(build, "idle_floor"), str(channels), "0"] + counts,
                                 stdout=subprocess.DEVNULL)
        procs.append(floor)
        time.sleep(1.0)

        term_threads, floor_threads = by_name(term.pid), by_name(floor.pid)
        mirrored, ordinary = {}, {}
        for t_name, f_name in MIRRORED.items():
            if t_name in term_threads and f_name in floor_threads:
                ftid = floor_threads[f_name]
                ordinary[ftid] = scheduling(ftid)
                mirrored[ftid] = scheduling(term_threads[t_name])
        if len(mirrored) != len(MIRRORED):
            print("measure: the terminal's tick or 1 ms pass thread was not found; floor threads stay ordinary")

        rows = {"mirrored": [], "ordinary": []}
        for w in range(windows):
            kind = "mirrored" if w % 2 == 0 else "ordinary"
            for tid, sched in (mirrored if kind == "mirrored" else ordinary).items():
                if not apply(tid, sched) and kind == "mirrored":
                    print("measure: the terminal's scheduling refused for the floor; its threads stay ordinary")
                    mirrored = {}
                    break
            time.sleep(0.5)   # the change settles outside the window
            t0, f0 = tasks(term.pid), tasks(floor.pid)
            w0 = time.monotonic()
            time.sleep(seconds)
            t1, f1 = tasks(term.pid), tasks(floor.pid)
            wall = time.monotonic() - w0
            tu, fu = usage(t0, t1, wall), usage(f0, f1, wall)
            ratio = tu["total"] / fu["total"] if fu["total"] > 0 else float("inf")
            old = fu["total"] - fu["extra"]
            old_ratio = tu["total"] / old if old > 0 else float("inf")
            rows[kind].append((ratio, tu, fu, old_ratio))
            print(f"  window {w + 1} (floor scheduling {kind:8s}, load {os.getloadavg()[0]:4.1f}): "
                  f"terminal {tu['total'] / 10:.2f}% of a core, floor {fu['total'] / 10:.2f}%, ratio {ratio:.2f} "
                  f"(one sleeper per period {old_ratio:.2f})")

        print("  CPU ms per second, median    terminal  floor (its scheduling)  floor (ordinary)")
        for p in ("tick", "pass", "serial", "rest", "total", "extra"):
            med = [statistics.median(r[i][p] for r in rows[k]) if rows[k] else float("nan")
                   for k, i in (("mirrored", 1), ("mirrored", 2), ("ordinary", 2))]
            print(f"    {p:8s}                  {med[0]:8.2f}  {med[1]:8.2f}                {med[2]:8.2f}")

        print("    (extra: the floor's sleepers beyond one per period, part of rest)")

        def summary(kind, i=0):
            r = [x[i] for x in rows[kind]]
            return (statistics.median(r), min(r), max(r)) if r else (float("nan"),) * 3

        m, lo, hi = summary("mirrored")
        sm, slo, shi = summary("mirrored", 3)
        om, olo, ohi = summary("ordinary")
        n = "/".join(counts)
        print(f"idle CPU ({channels} serial channel threads, {n} sleepers at 10/50/100 ms): terminal / floor "
              f"{m:.2f} (windows {lo:.2f}-{hi:.2f}, goal {GOAL}); against one sleeper per period {sm:.2f} "
              f"({slo:.2f}-{shi:.2f}); against the floor with ordinary scheduling {om:.2f} ({olo:.2f}-{ohi:.2f})")
        report("idle CPU, terminal / floor", GOAL, round(m, 2), "x")
        return 0
    finally:
        clean_up(root, procs)


if __name__ == "__main__":
    sys.exit(main())
