"""Whole-process test support: a private root, the simulated co-processor and
the terminal, started and stopped as a user would, with their output kept."""
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

BUILD = os.environ.get("PLENWICK_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build", "debug"))
SOURCE = os.environ.get("PLENWICK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))

ENV_LINES = [
    "ethact=eth0", "ipaddr=192.168.1.100", "netmask=255.255.255.0", "gatewayip=192.168.1.1",
    "ver_u_boot=U-Boot 2018.05", "ver_kernel=Linux version 5.4.61", "ver_root_fs=rootfs 1.0.0",
    "bootcmd=run boot", "mt_port_on=1", "pid=PLENWICK-TEST-0001",
    "net1mac=00:11:22:33:44:01", "net2mac=00:11:22:33:44:02", "net3mac=00:11:22:33:44:03",
]


def _free_port():
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Output:
    """Collects a process's output bytes on a thread; lines can be waited for."""

    def __init__(self, stream):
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


class Terminal:
    """A private root with the terminal and its simulated co-processor."""

    def __init__(self, env_lines=None, install_program=True, maint_ports=False):
        self.root = tempfile.mkdtemp(prefix="plenwick-e2e-")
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

    def path(self, fixed):
        return os.path.join(self.root, fixed.lstrip("/"))

    def start(self, sim=True, sim_args=()):
        if sim:
            sim_exe = os.path.join(BUILD, "e907sim")
            if os.path.exists(sim_exe):
                p = subprocess.Popen([sim_exe, *sim_args], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
                self.procs.append(p)
                time.sleep(0.3)
        self.proc = subprocess.Popen([self.program], env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.procs.append(self.proc)
        self.out = Output(self.proc.stdout)
        return self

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
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
