#!/usr/bin/python3
"""Measures the terminal on its simulated board: the time from exec to the IEC
104 server's listening line and to the main loop's start line ("主循环启动...",
printed just before its first pass), the STARTDT round trip of a master (p50,
p99 of 30) and the resident memory after 10 s. Usage: measure_startup.py BUILD_DIR"""
import os
import sys
import time

# measure_support puts tests/e2e on the import path.
from measure_support import clean_up, new_root, prepare_root, start_board, start_terminal
from iec104_master import STARTDT_ACT, STARTDT_CON, Master, Pcap, u_frame  # noqa: E402


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    root, env = new_root("measure")
    procs = []
    try:
        port = prepare_root(build, root, env)
        procs.append(start_board(build, root, env))
        t0 = time.monotonic()
        term, out = start_terminal(root, env)
        procs.append(term)
        listen_line = "104 server[net=0] listen(ip=127.0.0.1,port=%d)" % port
        while listen_line not in out.text() and time.monotonic() - t0 < 30:
            time.sleep(0.001)
        listening = time.monotonic() - t0
        if not out.wait_for("主循环启动...", 30):
            print("measure: the main loop did not start")
            return 1
        started = time.monotonic() - t0
        trips = []
        pcap = Pcap(os.path.join(root, "measure.pcap"))
        for _ in range(30):
            m = Master(port, pcap)
            t1 = time.monotonic()
            m.send(u_frame(STARTDT_ACT))
            if m.expect(lambda f: f == u_frame(STARTDT_CON), 3.0) is not None:
                trips.append(time.monotonic() - t1)
            m.close()
            time.sleep(0.25)   # the server takes the next master once it has seen this one go
        pcap.close()
        trips.sort()
        time.sleep(max(0.0, 10.0 - (time.monotonic() - t0)))
        rss_kb = 0
        with open(f"/proc/{term.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss_kb = int(line.split()[1])
        print(f"start-up, exec to IEC 104 listening: {listening * 1000:.1f} ms")
        print(f"start-up, exec to main loop start: {started * 1000:.1f} ms")
        if trips:
            p50, p99 = trips[len(trips) // 2], trips[min(len(trips) - 1, int(len(trips) * 0.99))]
            print(f"STARTDT round trip ({len(trips)}):     p50 {p50 * 1000:.1f} ms, p99 {p99 * 1000:.1f} ms "
                  "(the engine runs once per 100 ms main-loop pass)")
        print(f"resident memory after 10 s:        {rss_kb / 1024:.1f} MiB")
        return 0
    finally:
        clean_up(root, procs)


if __name__ == "__main__":
    sys.exit(main())
