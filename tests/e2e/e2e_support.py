"""Whole-process test support: a private root, the simulated co-processor and
the terminal, started and stopped as a user would, with their output kept."""
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest

from iec104_master import Pcap, free_port, port_taken, store_parameters

BUILD = os.environ.get("PLENWICK_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build", "debug"))
SOURCE = os.environ.get("PLENWICK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))

ENV_LINES = [
    "ethact=eth0", "ipaddr=192.168.1.100", "netmask=255.255.255.0", "gatewayip=192.168.1.1",
    "ver_u_boot=U-Boot 2018.05", "ver_kernel=Linux version 5.4.61", "ver_root_fs=rootfs 1.0.0",
    "bootcmd=run boot", "mt_port_on=1", "pid=PLENWICK-TEST-0001",
    "net1mac=00:11:22:33:44:01", "net2mac=00:11:22:33:44:02", "net3mac=00:11:22:33:44:03",
]


_free_port = free_port   # a free loopback port (the system's choice)


def run_tag():
    """The run's tag and a dash, "" without one: ctest gives every test the tag
    of its run (PLENWICK_TEST_RUN), so that the run's end can tell the roots it
    left in /tmp from other runs' (tests/host_guard.py)."""
    tag = os.environ.get("PLENWICK_TEST_RUN", "")
    ok = 0 < len(tag) <= 16 and all(c in "0123456789abcdefghijklmnopqrstuvwxyz" for c in tag)
    return tag + "-" if ok else ""


def programs_of(root):
    """Processes whose environment names `root` as the terminal's root."""
    want = ("PLENWICK_ROOT=" + root).encode()
    found = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % d, "rb") as f:
                if want in f.read().split(b"\0"):
                    found.append(int(d))
        except OSError:
            continue
    return found


def private_root(kind):
    """A new directory in /tmp for what a test keeps off the host (a private
    root, a capture, work files), named plenwick-KIND-TAG-XXXXXX: KIND says
    whose it is (lower-case letters and digits), TAG is the run's, so that the
    run's end finds it when it is left behind (tests/host_guard.py counts every
    plenwick-*-TAG-* directory). Every directory a test makes comes from here."""
    return tempfile.mkdtemp(prefix="plenwick-%s-%s" % (kind, run_tag()))


def fault_scenario(at):
    """The shipped fault scenario (sim/fault.scn, its fault at 10 s; the breaker's
    `feeds` stop the current when it opens) with every timed statement moved by
    the same amount, so that the fault comes at `at` s, to keep a test short."""
    with open(os.path.join(SOURCE, "sim", "fault.scn"), encoding="utf-8") as f:
        scn = f.read()
    return re.sub(r"^at (\d+(?:\.\d+)?) ", lambda m: "at %.2f " % (float(m.group(1)) - 10.0 + at), scn, flags=re.M)


def read_log(path):
    """A circular log's records, in file order (records end with CR LF, the
    write mark is NULs); none when the file is not there."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return []
    text = data.replace(b"\x00", b"").decode("gbk", errors="replace")
    return [line for line in text.split("\r\n") if line.strip()]


def wait_log(path, want, timeout):
    """The log's records once every text of `want` stands in one of them, or
    as they are when `timeout` s have passed."""
    deadline = time.monotonic() + timeout
    records = []
    while time.monotonic() < deadline:
        records = read_log(path)
        if all(any(w in line for line in records) for w in want):
            break
        time.sleep(0.2)
    return records


def tail(text, lines):
    """The last `lines` lines of `text`."""
    return "\n".join(text.splitlines()[-lines:])


# What a failing test prints of the terminals it ran: each Terminal and
# RunScript of this process is watched from its creation; one stopped stays
# until the end of the test it was stopped in, with what it showed at its stop
# (its root is gone by then). A failure or error of a test (its set-up and its
# class's included) prints the console's tail, the simulator's output and the
# root's input event log (app/data/log_yx.txt) of every terminal watched, so
# that a run tells "not recorded" (no line in log_yx) from "not sent" (a line
# there, nothing on the link) and shows where the terminal stood.
_watched = []
_reported = set()


def _watch(obj):
    _watched.append(obj)


def root_report(root):
    """The input event log of `root`, one record a line (its last 60)."""
    if not root:
        return "(no root)"
    path = os.path.join(root, "app", "data", "log_yx.txt")
    if not os.path.exists(path):
        return "(no %s)" % path
    records = read_log(path)
    return "%s, %d records:\n%s" % (path, len(records), "\n".join(records[-60:]))


def _print_reports(test):
    key = test.id() if hasattr(test, "id") else str(test)
    if key in _reported or not _watched:
        return
    _reported.add(key)
    out = ["", "==== %s failed: what its terminals showed ====" % key]
    for obj in _watched:
        try:
            out.append(obj.report())
        except Exception as e:   # a report never hides the failure it belongs to
            out.append("(no report: %r)" % e)
    out.append("==== end of %s ====" % key)
    sys.stderr.write("\n".join(out) + "\n")
    sys.stderr.flush()


def _forget_stopped():
    for w in _watched:
        if w.stopped():
            w.release()
    _watched[:] = [w for w in _watched if not w.stopped()]


def _release(outputs):
    """Closes the pipes of `outputs` read to their end (their process is gone)."""
    for out in outputs:
        out.thread.join(timeout=2)
        if not out.thread.is_alive():
            out.stream.close()


def _hook_results():
    result = unittest.TestResult
    if getattr(result, "_plenwick_reports", False):
        return
    add_failure, add_error, add_subtest, stop_test = (result.addFailure, result.addError, result.addSubTest,
                                                      result.stopTest)

    def on_failure(self, test, err):
        _print_reports(test)
        add_failure(self, test, err)

    def on_error(self, test, err):
        _print_reports(test)
        add_error(self, test, err)

    def on_subtest(self, test, subtest, err):
        if err is not None:
            _print_reports(test)
        add_subtest(self, test, subtest, err)

    def on_stop(self, test):
        stop_test(self, test)
        _forget_stopped()

    result.addFailure, result.addError, result.addSubTest, result.stopTest = on_failure, on_error, on_subtest, on_stop
    result._plenwick_reports = True


_hook_results()


class Output:
    """Collects a process's output bytes on a thread; lines can be waited for."""

    def __init__(self, stream):
        self.stream = stream
        self.data = bytearray()
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._pump, args=(stream,), daemon=True)
        self.thread.start()

    def _pump(self, stream):
        while True:
            chunk = stream.read1(4096) if hasattr(stream, "read1") else stream.read(4096)
            if not chunk:
                return
            with self.lock:
                self.data.extend(chunk)

    def text(self):
        with self.lock:
            return bytes(self.data).decode("gbk", errors="replace")

    def wait_for(self, needle, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if needle in self.text():
                return True
            time.sleep(0.05)
        return False

    def wait_count(self, needle, count, timeout=20.0):
        """Whether `needle` stands `count` times in the text within `timeout` s
        (a line that came before, such as an earlier move of a breaker, does not
        answer for the one awaited)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.text().count(needle) >= count:
                return True
            time.sleep(0.05)
        return False


class Terminal:
    """A private root with the terminal and its simulated co-processor."""

    def __init__(self, env_lines=None, install_program=True, maint_ports=False, root=None):
        # `root`: a new directory of the test's own (inside one that private_root
        # gave it, beside files of its own that must stay outside the root).
        self.root = private_root("e2e") if root is None else root
        for d in ("tmp", "app/data", "dev", "sys/class/gpio"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        with open(self.path("/tmp/env.dat"), "w") as f:
            f.write("\n".join(env_lines if env_lines is not None else ENV_LINES) + "\n")
        self.program = os.path.join(BUILD, "plenwick")
        if install_program:
            shutil.copy(self.program, self.path("/app/plenwick"))
        self.env = dict(os.environ, PLENWICK_ROOT=self.root)
        # A port of its own for the IEC 104 servers ("104规约端口"), so terminals
        # of tests running side by side never compete for 2404.
        self.port_104 = _free_port()
        writer = os.path.join(BUILD, "setwriter")
        if os.path.exists(writer):
            subprocess.run([writer, "E15=%d" % self.port_104], env=self.env, check=True)
        # The maintenance and debug ports: on ports the system chooses (0), or,
        # for a test that talks to them, on free ports known here; and the
        # installation's secrets file with its factory values.
        self.port_mt = _free_port() if maint_ports else 0
        self.port_debug = _free_port() if maint_ports else 0
        self.env["PLENWICK_MT_PORT"] = str(self.port_mt)
        self.env["PLENWICK_DEBUG_PORT"] = str(self.port_debug)
        secrets = os.path.join(BUILD, "secretwriter")
        if os.path.exists(secrets):
            subprocess.run([secrets], env=self.env, check=True)
        self.procs = []
        self.out = None
        self.consoles = []   # (what, Output) of each start of the terminal
        self.sims = []       # (what, Output) of each simulator started
        self.kept = None     # the report at the stop, once the root is gone
        _watch(self)

    def report(self):
        """The console's tail, the simulators' output and the root's input
        event log, as they stand (or stood at the stop)."""
        if self.kept is not None:
            return self.kept
        parts = ["---- terminal, root %s" % self.root]
        for what, out in self.consoles:
            parts.append("-- console (%s), last 80 lines:\n%s" % (what, tail(out.text(), 80)))
        for what, out in self.sims:
            parts.append("-- simulator (%s), last 40 lines:\n%s" % (what, tail(out.text(), 40)))
        parts.append("-- " + root_report(self.root))
        return "\n".join(parts)

    def stopped(self):
        return self.kept is not None

    def release(self):
        _release(out for _what, out in self.consoles + self.sims)

    def path(self, fixed):
        return os.path.join(self.root, fixed.lstrip("/"))

    def start(self, sim=True, sim_args=()):
        if sim:
            sim_exe = os.path.join(BUILD, "e907sim")
            if os.path.exists(sim_exe):
                p = subprocess.Popen([sim_exe, *sim_args], env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
                self.procs.append(p)
                self.sims.append(("e907sim %s" % " ".join(sim_args), Output(p.stdout)))
                time.sleep(0.3)
        self.proc = subprocess.Popen([self.program], env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.procs.append(self.proc)
        self.out = Output(self.proc.stdout)
        self.consoles.append(("start %d" % (len(self.consoles) + 1), self.out))
        return self

    def write_config(self, cfg_args=(), settings=()):
        """Runs the configuration writer (with `cfg_args`) and the settings
        writer (rows `settings`) on this root before a start; AssertionError
        with a writer's error output when one fails."""
        for tool, args in (("cfgwriter", cfg_args), ("setwriter", settings)):
            r = subprocess.run([os.path.join(BUILD, tool), *args], env=self.env, capture_output=True)
            if r.returncode != 0:
                raise AssertionError("%s failed (%d): %r" % (tool, r.returncode, r.stderr))

    def serial_port(self, device):
        """A pseudo-terminal standing for serial port `device` ("ttyAS6"): its
        far end raw and linked where the terminal opens the port. (our end,
        the far end); the far end stays open for the test's lifetime."""
        ours, far = pty.openpty()
        tty.setraw(far)
        os.symlink(os.ttyname(far), self.path("/dev/" + device))
        return ours, far

    def start_scenario(self, scenario):
        """Writes `scenario` to "/scenario.scn" and starts the co-processor
        simulator playing it (verbose), before the terminal: its output once
        it runs (AssertionError with the output when not within 10 s). The
        process is `sim`."""
        path = self.path("/scenario.scn")
        with open(path, "w", encoding="utf-8") as f:
            f.write(scenario)
        self.sim = subprocess.Popen([os.path.join(BUILD, "e907sim"), "-s", path, "-v"], env=self.env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.procs.append(self.sim)
        out = Output(self.sim.stdout)
        self.sims.append(("scenario %d" % (len(self.sims) + 1), out))
        if not out.wait_for("running on", 10):
            raise AssertionError(out.text())
        return out

    def wait_main_loop(self, timeout=30):
        """Waits for the main loop's start; AssertionError with the output when
        it does not come within `timeout` s."""
        if not self.out.wait_for("主循环启动...", timeout):
            raise AssertionError(self.out.text())

    def interrupt(self):
        self.proc.send_signal(signal.SIGINT)

    def thread_names(self):
        names = []
        task = f"/proc/{self.proc.pid}/task"
        for t in os.listdir(task):
            try:
                with open(os.path.join(task, t, "comm")) as f:
                    names.append(f.read().strip())
            except OSError:
                pass
        return names

    def commands(self):
        try:
            with open(self.path("/tmp/commands.log")) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def halt(self, grace=5.0):
        """Stops the terminal as a user would (SIGINT, then its shutdown) and its
        simulator, keeping the root for a later start."""
        if self.proc.poll() is None:
            # The terminal stays alive after its shutdown, as on the board.
            self.proc.send_signal(signal.SIGINT)
            self.out.wait_for("quorlet_exit", timeout=grace)
            self.proc.kill()
        self.proc.wait()
        self.out.thread.join(timeout=grace)
        self.proc.stdout.close()
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGINT)
                try:
                    p.wait(timeout=grace)
                except subprocess.TimeoutExpired:
                    p.kill()
            p.wait()
        self.procs = []

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
            p.wait()
        self.release()
        if self.kept is None:
            self.kept = self.report()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


RUN_SCRIPT = os.path.join(SOURCE, "tools", "run.sh")


def listen_104(port):
    """What the terminal prints once its first IEC 104 server (network set 1)
    listens on `port`."""
    return "104 server[net=0] listen(ip=127.0.0.1,port=%d)" % port


# The settings `make run` commissions a fresh root with: stage I of switch 1 on
# (5 A, 0.1 s), the recorder and remote operation allowed.
RUN_SETTINGS = ("L2=1", "L17=5", "L18=0.1", "L148=0", "C54=1")


def commission(root, *settings):
    """Writes the demonstration configuration below `root` and commissions it
    as `make run` does, with `settings` (row=value) on top."""
    for d in ("tmp", "app/data"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    env = dict(os.environ, PLENWICK_ROOT=root)
    subprocess.run([os.path.join(BUILD, "cfgwriter")], env=env, check=True, stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(BUILD, "setwriter"), *RUN_SETTINGS, *settings], env=env, check=True,
                   stdout=subprocess.DEVNULL)


def run_env(root, port_104, **extra):
    """The environment of `make run`'s script: its private root, the port of
    the IEC 104 servers and `extra` variables; the terminal's root variable is
    the script's to set. The maintenance and debug ports are ones the system
    chooses (0), so that terminals of tests running side by side never compete
    for 6008 and 6000, unless `extra` names them (a test that talks to them)."""
    ports = {"PLENWICK_MT_PORT": "0", "PLENWICK_DEBUG_PORT": "0"}
    env = dict(os.environ, PLENWICK_RUN_ROOT=root, PLENWICK_RUN_104_PORT=str(port_104), **dict(ports, **extra))
    env.pop("PLENWICK_ROOT", None)
    return env


class RunScript:
    """`make run`'s script (tools/run.sh): the terminal and its simulators on a
    private root, their output collected; Ctrl-C (SIGINT to the process group)
    stops them all."""

    def __init__(self, env):
        self.root = env.get("PLENWICK_RUN_ROOT")
        self.proc = subprocess.Popen(["bash", RUN_SCRIPT, BUILD], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.out = Output(self.proc.stdout)
        self.kept = None
        _watch(self)

    def report(self):
        """The script's output (the terminal's console and its simulators') and
        the root's input event log, as they stand (or stood once it ended)."""
        if self.kept is not None:
            return self.kept
        text = "---- run script, root %s\n-- its output, last 100 lines:\n%s\n-- %s" % (
            self.root, tail(self.out.text(), 100), root_report(self.root))
        if self.proc.poll() is not None:
            self.kept = text
        return text

    def stopped(self):
        return self.proc.poll() is not None

    def release(self):
        _release([self.out])

    def interrupt(self):
        os.killpg(self.proc.pid, signal.SIGINT)

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    def end(self, timeout=30):
        """Ctrl-C; the script must have ended within `timeout` s
        (subprocess.TimeoutExpired otherwise). The script itself gives the
        terminal 7 s and each of its four helpers 3 s before it kills them, so
        the default lies above that (on a busy machine a shutdown may use it)."""
        self.interrupt()
        self.proc.wait(timeout=timeout)

    def stop(self, grace=15):
        """Ctrl-C, and a kill when the script has not ended after `grace` s."""
        if self.proc.poll() is None:
            self.interrupt()
            try:
                self.proc.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                self.kill()


def wait_listen_104(out, port, timeout):
    """Whether the console `out` says within `timeout` s that the first IEC 104
    server listens on `port`; AssertionError at once when it says that the
    port could not be bound (another program holds it: free_port keeps the
    tests' ports apart, so this names a clash from outside)."""
    deadline = time.monotonic() + timeout
    while True:
        text = out.text()
        if listen_104(port) in text:
            return True
        if port_taken(text, port):
            raise AssertionError("port %d is taken by another program:\n%s" % (port, tail(text, 40)))
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)


def start_run_104(root, port, timeout=40, **extra):
    """`make run`'s script on `root` (run_env's `extra` variables), once its
    IEC 104 server listens on `port`; when it does not within `timeout` s (or
    the port is taken) the script is stopped and AssertionError carries its
    output, at once when the script has ended first."""
    run = RunScript(run_env(root, port, **extra))
    deadline = time.monotonic() + timeout
    while True:
        try:
            if wait_listen_104(run.out, port, 0.5):
                return run
        except AssertionError:
            run.stop()
            raise
        if run.stopped():
            raise AssertionError("the run ended (status %s) before its server listened:\n%s" % (
                run.proc.returncode, run.out.text()))
        if time.monotonic() > deadline:
            run.stop()
            raise AssertionError("no server:\n" + run.out.text())


def serve_104(terminal, port, timeout=30):
    """Starts `terminal` and waits for its IEC 104 server on `port`; when it
    does not listen within `timeout` s (or the port is taken) the terminal is
    stopped and AssertionError carries its output."""
    terminal.start()
    try:
        listening = wait_listen_104(terminal.out, port, timeout)
    except AssertionError:
        terminal.stop()
        raise
    if not listening:
        terminal.stop()
        raise AssertionError("no server on the port:\n" + terminal.out.text())


def line_read(fd, timeout):
    """What the far end of a serial line sent within `timeout` s: None when
    nothing came, b"" when the read failed (the port not open there yet)."""
    r, _, _ = select.select([fd], [], [], timeout)
    if not r:
        return None
    try:
        return os.read(fd, 4096)
    except OSError:
        time.sleep(0.05)
        return b""


def ft12_take(buf, la):
    """The first whole FT1.2 frame of `buf` (after any bytes that start none):
    fixed length 10 C A CS 16 with a link address of `la` octets, or variable
    length 68 L L 68 ... CS 16; its checksum and end are asserted. (frame,
    the bytes after it), or (None, what is left) while it is incomplete."""
    b = buf
    while b and b[0] not in (0x10, 0x68):
        b = b[1:]
    if not b:
        return None, b
    if b[0] == 0x10:
        n = 4 + la
        if len(b) < n:
            return None, b
        f = b[:n]
        assert f[-1] == 0x16 and f[-2] == sum(f[1:-2]) & 0xFF, f.hex()
        return f, b[n:]
    if len(b) < 4:
        return None, b
    n = b[1] + 6
    if len(b) < n:
        return None, b
    f = b[:n]
    assert f[1] == f[2] and f[3] == 0x68 and f[-1] == 0x16, f.hex()
    assert f[-2] == sum(f[4:-2]) & 0xFF, "sum of " + f.hex()
    return f, b[n:]


class LinePeer(threading.Thread):
    """A device at the far end of a serial line: its thread reads what the
    terminal sends (a read every 0.1 s at the most, until `stop` is set), adds
    it to `buf` and lets `received` take the whole frames out and answer."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd = fd
        self.buf = b""
        self.lock = threading.Lock()
        self.stop = False

    def received(self):
        raise NotImplementedError

    def run(self):
        while not self.stop:
            data = line_read(self.fd, 0.1)
            if not data:
                continue
            self.buf += data
            self.received()


def write_line_capture(path, frames, terminal, ports):
    """A pcap (Ethernet, IPv4 and TCP on 127.0.0.1) of one connection carrying
    a serial line's frames, for tshark's dissectors: `frames` (direction,
    bytes) in order, each one segment; those of direction `terminal` go from
    the first of `ports` (the terminal's) to the second, the others back."""
    mine_port, peer_port = ports
    out = [struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)]
    seq = {True: 1000, False: 5000}
    for i, (d, f) in enumerate(frames):
        mine = d == terminal
        src, dst = (mine_port, peer_port) if mine else (peer_port, mine_port)
        tcp = struct.pack(">HHIIBBHHH", src, dst, seq[mine], seq[not mine], 5 << 4, 0x18, 65535, 0, 0)
        ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp) + len(f), 0, 0, 64, 6, 0,
                         bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
        pkt = b"\x00" * 12 + b"\x08\x00" + ip + tcp + f
        out.append(struct.pack("<IIII", i + 1, 0, len(pkt), len(pkt)) + pkt)
        seq[mine] += len(f)
    with open(path, "wb") as fh:
        fh.write(b"".join(out))


def decode_101(test, path, frames, terminal, port, octets=2):
    """The serial line's `frames` (see write_line_capture; the terminal's
    direction `terminal`, from `port` to port+1) written to the capture `path`
    and decoded by tshark's IEC 101 dissector with link address, cause and
    common address of `octets` octets each, checked to decode as IEC 101 with
    nothing malformed: the verbose decode; None where tshark is not installed."""
    if not shutil.which("tshark"):
        return None
    write_line_capture(path, frames, terminal, (port, port + 1))
    r = subprocess.run(["tshark", "-n", "-r", path, "-d", "tcp.port==%d,iec60870_101" % port,
                        "-o", "iec60870_101.linkaddr_len:%d octet" % octets,
                        "-o", "iec60870_101.cot_len:%d octet" % octets,
                        "-o", "iec60870_101.asdu_addr_len:%d octet" % octets, "-V"],
                       capture_output=True, text=True)
    test.assertEqual(r.returncode, 0, r.stderr)
    test.assertIn("IEC 60870-5-101", r.stdout)
    test.assertNotIn("Malformed", r.stdout)
    return r.stdout


class Iec104ServerCase(unittest.TestCase):
    """Tests against one terminal serving IEC 104 masters on a port of its own
    for the whole class, with the equipment parameters PARAMETERS (row=value)
    stored; each test's exchange is captured in a pcap of its own."""

    PARAMETERS = {}

    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.t = Terminal()
        store_parameters(cls.t, BUILD, E15=cls.port, **cls.PARAMETERS)
        serve_104(cls.t, cls.port)

    @classmethod
    def tearDownClass(cls):
        cls.t.stop()

    def setUp(self):
        self.cap = os.path.join(self.t.root, self.id().split(".")[-1] + ".pcap")
        self.pcap = Pcap(self.cap)

