"""No stored file can hold the terminal: one start under strace records every
file below the root that the terminal opens while it starts and answers a
general interrogation (the table of stored files; devices, serial ports, the
shared memory, the GPIO lines, directories and names the start creates
exclusively are not stored files). Then, for each of them, a start on a root
of its own with a FIFO at that name: the terminal reaches its main loop and
answers a general interrogation with its confirmation and termination, and
it holds the FIFO open nowhere (it never took it for its file). The terminal
is started directly, not through `make run`'s script, which puts a fresh file
in place of a FIFO at some of these names."""
import os
import re
import signal
import stat
import subprocess
import sys
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import BUILD, RUN_SETTINGS, Output, Terminal, listen_104  # noqa: E402
from iec104_master import (Master, Pcap, asdu, cot_of, frames_to_termination, hold_default_port,  # noqa: E402
                           start_data_transfer, ti_of)

# Starts running side by side: a few, so that a loaded machine still starts
# each within its time.
PARALLEL = 4
START_S = 40          # from the start to the IEC 104 server's listening
OPEN_CALL = re.compile(r'^(?:openat\((?:AT_FDCWD|\d+), |open\(|creat\()"((?:[^"\\]|\\.)*)", ([A-Z_|0-9]+)')
NOT_STORED = ("dev/", "sys/")
LISTEN = re.compile(r"104 server\[net=0\] listen\(ip=127\.0\.0\.1,port=(\d+)\)")


def commissioned():
    """A terminal on a fresh private root holding the demonstration
    configuration and settings, its IEC 104 servers on a port of its own."""
    t = Terminal()
    t.write_config(settings=RUN_SETTINGS + ("E15=%d" % t.port_104,))
    return t


def opened_below(trace_dir, root):
    """The names below `root` (fixed paths, "/app/data/x") that the traced
    process and its threads opened, from strace's per-process files in
    `trace_dir`, less what is not a stored file: devices and ports (/dev),
    sysfs (/sys), directories (opened as such or named with a closing slash)
    and names created exclusively (O_EXCL: a name no entry can stand at)."""
    names = set()
    prefix = root.rstrip("/") + "/"
    for fname in os.listdir(trace_dir):
        with open(os.path.join(trace_dir, fname), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = OPEN_CALL.match(line)
                if not m or not m.group(1).startswith(prefix):
                    continue
                rel, flags = m.group(1)[len(prefix):], m.group(2).split("|")
                if rel.startswith(NOT_STORED) or rel.endswith("/") or "O_DIRECTORY" in flags or "O_EXCL" in flags:
                    continue
                names.add("/" + rel)
    return sorted(names)


def tracee_of(tracer):
    """The process `tracer` (strace) started: its one child."""
    for _ in range(100):
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == tracer.pid:
                return int(pid)
        time.sleep(0.05)
    return None


def stop_traced(tracer, out):
    """Stops the terminal that strace `tracer` runs, whose output is `out`:
    the terminal itself first (strace would leave it running when stopped
    first), then strace, which ends with it."""
    pid = tracee_of(tracer)
    if pid is not None:
        os.kill(pid, signal.SIGINT)
        out.wait_for("quorlet_exit", 10)
        os.kill(pid, signal.SIGKILL)
    tracer.wait(timeout=30)


def kill_traced(tracer):
    """Kills the terminal strace `tracer` runs, where it still runs."""
    if tracer.poll() is None:
        pid = tracee_of(tracer)
        if pid is not None:
            os.kill(pid, signal.SIGKILL)


def served_port(out, timeout):
    """The port of the first IEC 104 server (network set 1) once the terminal
    whose output is `out` listens, or None: the root's port, or the default
    one where the start had to do without the stored parameters."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        m = LISTEN.search(out.text())
        if m:
            return int(m.group(1))
        time.sleep(0.1)
    return None


def interrogate(port, cap):
    """A master's general interrogation on `port`: "" when the confirmation
    and the termination came, else what was missing."""
    m = Master(port, Pcap(cap), timeout=10)
    try:
        if start_data_transfer(m) is None:
            return "no STARTDT con"
        m.send_i(asdu(100, 6, 0, [20]))
        frames = frames_to_termination(m, first=10, gap=5, total=30)
        kinds = [(ti_of(f), cot_of(f)) for f in frames]
        if (100, 7) not in kinds:
            return "no confirmation: %r" % kinds
        if kinds[-1] != (100, 10):
            return "no termination: %r" % kinds
        return ""
    finally:
        m.close()


def record_start():
    """The stored files of one start that answers a general interrogation,
    as strace saw them opened."""
    t = commissioned()
    tracer = None
    try:
        sim = subprocess.Popen([os.path.join(BUILD, "e907sim")], env=t.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        t.procs.append(sim)
        time.sleep(0.3)
        trace_dir = t.path("/trace")
        os.mkdir(trace_dir)
        tracer = subprocess.Popen(["strace", "-ff", "-qq", "-o", os.path.join(trace_dir, "open"),
                                   "-e", "trace=open,openat,creat", t.program],
                                  env=t.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        t.procs.append(tracer)
        out = Output(tracer.stdout)
        if not out.wait_for(listen_104(t.port_104), START_S * 2):
            raise AssertionError("the traced start did not serve:\n" + out.text()[-3000:])
        missing = interrogate(t.port_104, t.path("/record.pcap"))
        if missing:
            raise AssertionError("the traced start did not answer: %s\n%s" % (missing, out.text()[-3000:]))
        stop_traced(tracer, out)
        return opened_below(trace_dir, t.root)
    finally:
        if tracer is not None:
            kill_traced(tracer)
        t.stop()


def holds(pid, st):
    """Whether process `pid` has a descriptor of the FIFO whose status is `st`
    (a FIFO still: once the FIFO is gone, a new file may get its number)."""
    fds = "/proc/%d/fd" % pid
    for fd in os.listdir(fds):
        try:
            o = os.stat(os.path.join(fds, fd))
        except OSError:
            continue
        if stat.S_ISFIFO(o.st_mode) and (o.st_dev, o.st_ino) == (st.st_dev, st.st_ino):
            return True
    return False


# The stored parameters' file: a start without it serves on the default port.
PARAMETERS = "/app/data/e2prom.bin"


def start_with_fifo(name):
    """(name, "" or what went wrong) for a start with a FIFO at `name`."""
    lock = hold_default_port() if name == PARAMETERS else None
    t = commissioned()
    try:
        path = t.path(name)
        if os.path.lexists(path):
            os.unlink(path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.mkfifo(path)
        fifo = os.stat(path)
        t.start()
        # (a FIFO at the EEPROM file: a fresh, blank one takes its place, and
        # the server is on the default port)
        port = served_port(t.out, START_S)
        if port is None:
            return name, "no start:\n" + t.out.text()[-1500:]
        if not t.out.wait_for("主循环启动...", 10):
            return name, "no main loop:\n" + t.out.text()[-1500:]
        missing = interrogate(port, t.path("/gi.pcap"))
        if missing:
            return name, missing + "\n" + t.out.text()[-1500:]
        if t.proc.poll() is not None:
            return name, "the terminal ended (%d)" % t.proc.returncode
        if holds(t.proc.pid, fifo):
            return name, "the terminal holds the FIFO open"
        return name, ""
    except OSError as e:
        return name, "%s\n%s" % (e, t.out.text()[-1500:] if t.out else "")
    finally:
        t.stop()
        if lock is not None:
            lock.close()


class StoredFifoTest(unittest.TestCase):
    def test_a_fifo_at_any_stored_file_leaves_the_start_unharmed(self):
        names = record_start()
        # The recording saw the files every start reads, and one the terminal
        # writes in place (a file replaced whole is written under a fresh name
        # created exclusively, which no entry can stand at).
        for want in ("/app/data/equ_cfg.bin", "/app/data/e2prom.bin", "/app/data/fixset.csv",
                     "/app/data/pcolcfg.ini", "/tmp/env.dat", "/app/data/log_err.txt"):
            self.assertIn(want, names)
        with ThreadPoolExecutor(PARALLEL) as pool:
            results = list(pool.map(start_with_fifo, names))
        failed = [(n, why) for n, why in results if why]
        self.assertEqual([n for n, _ in failed], [],
                         "a FIFO at these names harms the start (of %d):\n" % len(names) +
                         "\n".join("== %s: %s" % f for f in failed))


if __name__ == "__main__":
    unittest.main()
