#!/usr/bin/python3
"""Measures the terminal on its simulated board: the time from exec to the IEC
104 server's listening line and to the main loop's start line ("主循环启动...",
printed just before its first pass), the STARTDT round trip of a master (p50,
p99 of 30) and the resident memory after 10 s. Usage: measure_startup.py BUILD_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from e2e_support import ENV_LINES, Output  # noqa: E402
from iec104_master import STARTDT_ACT, STARTDT_CON, Master, Pcap, free_port, u_frame  # noqa: E402


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    root = tempfile.mkdtemp(prefix="plenwick-measure-")
    env = dict(os.environ, PLENWICK_ROOT=root)
    procs = []
    try:
        for d in ("tmp", "app/data", "dev"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        with open(os.path.join(root, "tmp/env.dat"), "w") as f:
            f.write("\n".join(ENV_LINES) + "\n")
        subprocess.run([os.path.join(build, "cfgwriter")], env=env, check=True, stdout=subprocess.DEVNULL)
        port = free_port()
        subprocess.run([os.path.join(build, "setwriter"), "E15=%d" % port], env=env, check=True)
        shutil.copy(os.path.join(build, "plenwick"), os.path.join(root, "app/plenwick"))
        sim = subprocess.Popen([os.path.join(build, "e907sim")], env=env, stdout=subprocess.DEVNULL)
        procs.append(sim)
        while not os.path.exists(os.path.join(root, "dev/arv-shmem")):
            time.sleep(0.01)
        t0 = time.monotonic()
        term = subprocess.Popen([os.path.join(root, "app/plenwick")], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        procs.append(term)
        out = Output(term.stdout)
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
        for p in reversed(procs):
            p.kill()
            p.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
