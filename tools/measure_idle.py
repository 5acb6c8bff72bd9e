#!/usr/bin/python3
"""Measures the idle terminal's CPU time against a floor measured beside it:
the terminal on its simulated board with the demonstration configuration, its
serial ports held as `make run` holds them (tools/ptyhold.py) and no master,
and idle_floor (the 500 us tick, the 1 ms pass, the 10, 50 and
100 ms sleepers and one paced thread per serial channel of the demonstration)
running at the same time; both processes' CPU time over the same windows, and
the ratio.

The floor's threads come from a fixed list (THREADS below): every periodic
thread the terminal is meant to have in the demonstration configuration, with
its period, named as the terminal names it. Those at 10, 50 and 100 ms each get
one plain sleeper (no work) of their period, the serial channels' threads one
paced thread each; threads at other periods (the 200 ms links, slower ones) are
listed but not in the floor. So a thread the terminal adds never raises its own
floor: the census of the running terminal is printed beside the list, and a
thread of the terminal that is not on it is flagged. Beside the figure the
ratio against the earlier floor of one sleeper per period is printed (the same
windows without the extra sleepers' CPU), and the terminal's and the floor's
absolute CPU share of one core.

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
RATE_WINDOW = 2.0            # seconds the terminal's census is counted over
COMM_LEN = 15                # the kernel keeps the first 15 bytes of a thread's name

# The periodic threads the terminal is meant to have, idle, in the demonstration
# configuration (tools/cfgwriter, factory settings): (name as the terminal gives
# it, period in ms, the floor's stand-in: "tick" and "pass" their own threads,
# "sleeper" a plain sleeper of the period, "serial" a paced serial thread, None
# none). Each of the five IEC 104 servers waits for its master in 100 ms steps,
# each of the eight cascade links for an address in 200 ms steps; the
# maintenance and debug listeners pause 100 ms and wait 500 ms for a client; the
# eleven serial channels each have a transfer thread that waits on its port 10 ms
# a cycle, the panel bus's (channel 8) steps every 5 ms.
THREADS = (
    [("timer_thread", 0.5, "tick"), ("di_do_adc", 1, "pass")]
    + [(n, 10, "sleeper") for n in ("rt_printf_func", "sync_func", "printf_e907")]
    + [(n, 50, "sleeper") for n in ("_rcd_thread", "_rcd_writefile_t", "cal_thread")]
    + [(n, 100, "sleeper") for n in ("QX_DTU_CALL", "mainloop_soft_isr_thread", "app_main_loop")]
    + [(f"net_104_{i}", 100, "sleeper") for i in range(5)]
    + [(f"uart_isr_{i}", 5 if i == 8 else 10, "serial") for i in range(11)]
    + [(f"net_104link_{i}", 200, None) for i in range(8)]
    + [("_net_maintain_t", 600, None), ("_net_debug_recv", 600, None), ("watchdog_thread", 1000, None)]
)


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


def floor_counts():
    """(serial channel threads, [sleepers at each of PERIODS_MS]) of the fixed list."""
    channels = sum(1 for _, _, f in THREADS if f == "serial")
    return channels, [sum(1 for _, p, f in THREADS if f == "sleeper" and p == q) for q in PERIODS_MS]


def census(pid):
    """The running terminal's threads beside the fixed list, over RATE_WINDOW:
    printed rows, the names not on the list, the listed threads not running."""
    w0, c0 = wakes(pid), tasks(pid)
    t0 = time.monotonic()
    time.sleep(RATE_WINDOW)
    w1, c1 = wakes(pid), tasks(pid)
    wall = time.monotonic() - t0
    order = {n[:COMM_LEN]: i for i, (n, _, _) in enumerate(THREADS)}
    rows, unlisted, seen = [], [], set()
    # The listed threads in the list's order, then the others by name.
    for tid, (name, n) in sorted(w1.items(), key=lambda x: (order.get(x[1][0], len(order)), x[1][0], x[0])):
        rate = (n - w0.get(tid, (name, n))[1]) / wall
        cpu = (c1.get(tid, (name, 0))[1] - c0.get(tid, (name, 0))[1]) / 1e6 / wall
        if name not in order or name in seen:
            unlisted.append(name)
            why = "NOT ON THE LIST" if name not in order else "A SECOND THREAD OF A LISTED NAME"
            rows.append(f"    {name:24s} {rate:7.1f}/s {cpu:8.2f}  {why} (not in the floor)")
            continue
        seen.add(name)
        full, period, stand_in = THREADS[order[name]]
        want = f"{period:g} ms ({1000.0 / period:.4g}/s)"
        rows.append(f"    {full:24s} {rate:7.1f}/s {cpu:8.2f}  {want:18s} {stand_in or 'not in the floor'}")
    missing = [n for n, _, _ in THREADS if n[:COMM_LEN] not in seen]
    return rows, unlisted, missing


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
    root, env = new_root("idle")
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
        channels, sleepers = floor_counts()
        census_rows, unlisted, missing = census(term.pid)
        print(f"  the terminal's threads ({len(census_rows)}) beside the fixed list ({len(THREADS)}), "
              f"over {RATE_WINDOW:g} s:")
        print("    thread                     wakes   CPU ms/s  listed period      floor")
        for r in census_rows:
            print(r)
        for name in unlisted:
            print(f"measure: terminal thread {name} is not on the fixed list: its CPU counts, the floor has no "
                  "thread for it")
        for name in missing:
            print(f"measure: listed thread {name} is not running in the terminal (the floor keeps its thread)")
        counts = [str(n) for n in sleepers]
        print(f"  floor from the list: tick, 1 ms pass, {channels} serial channel threads, "
              f"sleepers at 10/50/100 ms: {'/'.join(counts)}")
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
        # Absolute shares of one core over the windows with the terminal's scheduling.
        share = statistics.median(r[1]["total"] for r in rows["mirrored"]) / 10 if rows["mirrored"] else float("nan")
        fshare = statistics.median(r[2]["total"] for r in rows["mirrored"]) / 10 if rows["mirrored"] else float("nan")
        n = "/".join(counts)
        print(f"idle CPU ({channels} serial channel threads, {n} sleepers at 10/50/100 ms, from the fixed list): "
              f"terminal / floor {m:.2f} (windows {lo:.2f}-{hi:.2f}, goal {GOAL}); terminal {share:.1f}% of one "
              f"core, floor {fshare:.1f}%; against one sleeper per period {sm:.2f} ({slo:.2f}-{shi:.2f}); "
              f"against the floor with ordinary scheduling {om:.2f} ({olo:.2f}-{ohi:.2f})")
        if unlisted:
            print(f"  ({len(unlisted)} terminal threads not on the fixed list: {', '.join(unlisted)})")
        report("idle CPU, terminal / floor", GOAL, round(m, 2), "x")
        report("idle CPU, terminal, share of one core", None, round(share, 1), "%")
        return 0
    finally:
        clean_up(root, procs)


if __name__ == "__main__":
    sys.exit(main())
