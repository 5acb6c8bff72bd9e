#!/usr/bin/python3
"""Measures the idle terminal's CPU time against a floor measured beside it:
the terminal on its simulated board with the demonstration configuration, its
serial ports held as `make run` holds them (tools/ptyhold.py) and no master,
and idle_floor (the 500 us tick, the 1 ms pass, the 10, 50 and
100 ms sleepers and one paced thread per serial channel the terminal serves)
running at the same time; both processes' CPU time over the same window, and
the ratio. Usage: measure_idle.py BUILD_DIR"""
import os
import subprocess
import sys
import time

# measure_support puts tests/e2e on the import path.
from measure_support import clean_up, new_root, prepare_root, report, start_board, start_terminal

SETTLE = 5.0     # seconds after the main loop's start before measuring
WINDOW = 10.0    # seconds measured
GOAL = 1.3       # terminal / floor


def cpu_seconds(pid):
    """User and system time of a process (all its threads), in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def serial_threads(pid):
    n = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                n += f.read().startswith("uart_isr_")
        except OSError:
            pass
    return n


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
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
        floor = subprocess.Popen([os.path.join(build, "idle_floor"), str(channels)], stdout=subprocess.DEVNULL)
        procs.append(floor)
        time.sleep(1.0)
        t0, f0 = cpu_seconds(term.pid), cpu_seconds(floor.pid)
        w0 = time.monotonic()
        time.sleep(WINDOW)
        t1, f1 = cpu_seconds(term.pid), cpu_seconds(floor.pid)
        wall = time.monotonic() - w0
        tp, fp = (t1 - t0) / wall * 100, (f1 - f0) / wall * 100
        ratio = tp / fp if fp > 0 else float("inf")
        print(f"idle CPU over {wall:.1f} s: terminal {tp:.2f}% of a core, floor {fp:.2f}% "
              f"({channels} serial channel threads), ratio {ratio:.2f} (goal {GOAL})")
        report("idle CPU, terminal / floor", GOAL, round(ratio, 2), "x")
        return 0
    finally:
        clean_up(root, procs)


if __name__ == "__main__":
    sys.exit(main())
