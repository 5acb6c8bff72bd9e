"""`make run`'s script: the terminal and the simulator start on a private root
and Ctrl-C (SIGINT to the process group) stops both."""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import (BUILD, RUN_SCRIPT, SOURCE, RunScript, listen_104, private_root, read_log, run_env,  # noqa: E402
                         programs_of, start_run_104, wait_listen_104)
from iec104_master import STARTDT_CON, Master, Pcap, free_port, start_data_transfer, u_frame  # noqa: E402


def wait_listening(root, port, timeout):
    """True once a program of `root` listens on `port` (within `timeout` s)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if port in listening_ports(programs_of(root)):
            return True
        time.sleep(0.1)
    return False


def listening_ports(pids):
    """The TCP ports (IPv4) the processes `pids` listen on."""
    inodes = set()
    for pid in pids:
        try:
            for fd in os.listdir("/proc/%d/fd" % pid):
                try:
                    link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
                except OSError:
                    continue
                if link.startswith("socket:["):
                    inodes.add(link[8:-1])
        except OSError:
            continue
    ports = set()
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            cols = line.split()
            if cols[3] == "0A" and cols[9] in inodes:   # LISTEN
                ports.add(int(cols[1].split(":")[1], 16))
    return ports


class RunScriptTest(unittest.TestCase):
    def test_a_fresh_demo_names_its_ports_and_raises_no_alarm_it_did_not_cause(self):
        root = private_root("run")
        mt_port = free_port()
        run = RunScript(run_env(root, free_port(), PLENWICK_MT_PORT=str(mt_port), PLENWICK_DEBUG_PORT="0"))
        out = run.out
        try:
            self.assertTrue(out.wait_for("主循环启动...", 30), out.text())
            # The banner names the ports in force, and the terminal serves there.
            self.assertIn("run: maintenance   tools connect to 127.0.0.1:%d (debug monitor a port the system "
                          "chooses: its menu at once, commands after a login" % mt_port, out.text())
            self.assertTrue(wait_listening(root, mt_port, 15), out.text())
            # Every channel's state is recorded in the first passes; a few seconds
            # of a healthy demo: no channel alarm, one panel channel.
            time.sleep(3.0)
            soe = read_log(os.path.join(root, "app/data/log_soe.txt"))
            self.assertEqual([r for r in soe if "通信异常" in r], [], "\n".join(soe))
            self.assertNotIn("面板配置超限制", out.text())
            run.end()
        finally:
            run.kill()
            shutil.rmtree(root, ignore_errors=True)

    def test_a_fresh_demo_and_its_second_start_print_no_error_line_the_demo_causes(self):
        # A new user's first `make run` and the next one on the same root: no
        # console line, event or raised error that looks like a fault. The files
        # a terminal creates at its first start (battery records, menu
        # configuration, maintenance password) come with the demo's commissioning;
        # their "missing file" lines would say something is wrong. The one line
        # kept: network set 5 is an alias of eth1 (five sets, four interfaces),
        # and off the board an alias is never given its address (the ifconfig
        # line is recorded, not run), so its server says once that it waits.
        markers = ("错误", "异常", "失败", "无法", "超限", "告警", "新建", "iret = ", "error", "fail",
                   "cannot", "could not", "no address")
        kept = ("net_104_thread(net=4): eth1:2 has no address, asked again each second",)
        root = private_root("run")
        try:
            for start in ("first", "second"):
                with self.subTest(start=start):
                    run = RunScript(run_env(root, free_port()))
                    out = run.out
                    try:
                        self.assertTrue(out.wait_for("主循环启动...", 30), out.text())
                        self.assertTrue(out.wait_for("裸核版本号", 15), out.text())
                        time.sleep(3.0)   # the first passes of every thread
                        run.end()
                    finally:
                        run.kill()
                    lines = [ln.strip() for ln in out.text().splitlines()]
                    said = [ln for ln in lines if any(m in ln.lower() for m in markers)]
                    self.assertEqual([ln for ln in said if ln not in kept], [], out.text())
                    self.assertEqual(lines.count(kept[0]), 1, out.text())
                    data = os.path.join(root, "app/data")
                    self.assertEqual(read_log(os.path.join(data, "log_soe.txt")), [])
                    errs = [r for r in read_log(os.path.join(data, "log_err.txt"))
                            if "装置上电" not in r and "上电完成" not in r]
                    self.assertEqual(errs, [])
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def test_starts_both_and_ctrl_c_stops_both(self):
        root = private_root("run")
        port = free_port()   # `make run` itself serves 2404; a test takes a port of its own
        run = RunScript(run_env(root, port))
        out = run.out
        try:
            self.assertTrue(out.wait_for("主循环启动...", 30), out.text())
            # The configuration writer ran, the simulator fills the sample ring.
            # and the settings writer commissioned the terminal.
            for f in ("equ_cfg.bin", "brd_res.bin", "acfactor.bin", "dcfactor.bin", "iectable.bin", "e2prom.bin"):
                self.assertTrue(os.path.exists(os.path.join(root, "app/data", f)), f)
            self.assertTrue(os.path.exists(os.path.join(root, "dev/arv-shmem")))
            self.assertTrue(out.wait_for("裸核版本号", 15), out.text())   # the sampling pass met the simulator
            # Where a master connects is printed, and a master is served there.
            self.assertIn("run: IEC 104 masters connect to 127.0.0.1:%d" % port, out.text())
            self.assertTrue(out.wait_for(listen_104(port), 15), out.text())
            # A test's terminal keeps off the maintenance and debug ports of
            # `make run` (6008, 6000): terminals of tests side by side never meet there.
            ports = listening_ports(programs_of(root))
            self.assertIn(port, ports)
            self.assertEqual(ports & {6008, 6000}, set(), ports)
            pcap = Pcap(os.path.join(root, "run.pcap"))
            m = Master(port, pcap)
            self.assertEqual(start_data_transfer(m), u_frame(STARTDT_CON))
            m.close()
            pcap.close()
            # The panel simulator sits on the panel port and takes keys from its FIFO.
            self.assertIn("run: panel screen  " + os.path.join(root, "panel/screen.png"), out.text())
            self.assertTrue(os.path.islink(os.path.join(root, "dev/ttyAS5")))
            self.assertTrue(os.path.exists(os.path.join(root, "panel/keys")))
            # Every serial channel finds its port: threads run, no failed opens.
            self.assertTrue(out.wait_for("uart_isr_thread---0", 15), out.text())
            for tty in (6, 4, 13, 11, 8, 3, 14, 9, 5, 1, 15):
                self.assertTrue(os.path.islink(os.path.join(root, "dev", "ttyAS%d" % tty)), tty)
            run.interrupt()
            run.proc.wait(timeout=15)
            # The output's reader may still be behind the ended script.
            self.assertTrue(out.wait_for("run: stopped", 5), out.text()[-2000:])
            self.assertIn("quorlet_exit", out.text())
            self.assertFalse(os.path.lexists(os.path.join(root, "dev/ttyAS5")), "the panel's port link is removed")
            self.assertNotIn("inside open", out.text())
            self.assertFalse(os.path.lexists(os.path.join(root, "dev", "ttyAS6")), "the links go with the ports")
        finally:
            run.kill()
            shutil.rmtree(root, ignore_errors=True)

    def test_a_later_run_without_the_port_variable_names_the_port_stored_before(self):
        # The IEC 104 port is an equipment parameter stored in the root: a run
        # without PLENWICK_RUN_104_PORT after one with it serves that port still,
        # and its banner names it (not 2404) and says why.
        root = private_root("run")
        port = free_port()
        try:
            first = start_run_104(root, port)
            try:
                first.end()
            finally:
                first.kill()
            env = run_env(root, port)
            del env["PLENWICK_RUN_104_PORT"]
            run = RunScript(env)
            try:
                self.assertTrue(wait_listen_104(run.out, port, 40), run.out.text())
                self.assertIn("run: IEC 104 masters connect to 127.0.0.1:%d (network set 1 on eth0, which stands "
                              "for 127.0.0.1 here, stored in this root by an earlier PLENWICK_RUN_104_PORT=%d)"
                              % (port, port), run.out.text())
                run.end()
            finally:
                run.kill()
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def test_ctrl_c_during_the_start_up_stops_every_program_started(self):
        # Ctrl-C at moments of the start-up: before the simulator, while a helper
        # is still starting (it ignores SIGINT until it sets its handler), before
        # the terminal. The script ends within 15 s and leaves no program of its
        # root behind.
        for mark in ("run: IEC 104 masters connect to", "run: panel keys", "run: security chip"):
            with self.subTest(mark=mark):
                root = private_root("run")
                run = RunScript(run_env(root, free_port(), PLENWICK_MT_PORT="0", PLENWICK_DEBUG_PORT="0"))
                out = run.out
                try:
                    self.assertTrue(out.wait_for(mark, 30), out.text())
                    run.interrupt()
                    run.proc.wait(timeout=15)
                    self.assertTrue(out.wait_for("run: stopped", 5), out.text()[-2000:])
                    deadline = time.monotonic() + 2
                    while programs_of(root) and time.monotonic() < deadline:
                        time.sleep(0.1)
                    self.assertEqual(programs_of(root), [], out.text())
                finally:
                    for pid in programs_of(root):
                        os.kill(pid, signal.SIGKILL)
                    run.kill()
                    shutil.rmtree(root, ignore_errors=True)

    def test_demo_keys_never_land_outside_their_directory(self):
        # The script runs from the source tree; when the demo key directory
        # cannot be made or entered (here a plain file stands in its place), no
        # key is written into the tree, and the failure is said.
        names = ("master.key", "peer_1.pub.pem", "sm4_master.key", "tool.key", "tool_ca.key")
        before = {n for n in names if os.path.lexists(os.path.join(SOURCE, n))}
        root = private_root("run")
        with open(os.path.join(root, "esam-demo"), "w") as f:
            f.write("not a directory\n")
        run = RunScript(run_env(root, free_port()))
        try:
            self.assertTrue(run.out.wait_for("run: security chip", 30), run.out.text())
            self.assertIn("run: the demo security set could not be made", run.out.text())
            run.end()
        finally:
            run.kill()
            shutil.rmtree(root, ignore_errors=True)
            stray = {n for n in names if os.path.lexists(os.path.join(SOURCE, n))} - before
            for n in stray:
                os.unlink(os.path.join(SOURCE, n))
        self.assertEqual(stray, set(), "keys written into the source tree")

    def test_console_in_the_charset_of_the_locale(self):
        # On a terminal window the GBK texts are shown in the locale's charset
        # (UTF-8 here); through a pipe (the test above) they stay GBK.
        import pty
        root = private_root("run")
        env = run_env(root, free_port(), LANG="C.UTF-8", LC_ALL="C.UTF-8")
        master, slave = pty.openpty()
        p = subprocess.Popen(["bash", RUN_SCRIPT, BUILD], env=env, stdin=slave,
                             stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        data = b""
        try:
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and "主循环启动...".encode("utf-8") not in data:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                data += chunk
            self.assertIn("主循环启动...".encode("utf-8"), data)
            self.assertNotIn("主循环启动...".encode("gbk"), data)
            os.killpg(p.pid, signal.SIGINT)
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and b"run: stopped" not in data:
                try:
                    data += os.read(master, 4096)
                except OSError:
                    break
            self.assertIn(b"quorlet_exit", data, "the shutdown lines still reach the window")
        finally:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            os.close(master)
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
