"""The maintenance tool against the whole terminal (`make run`'s script: the
terminal, the co-processor simulator and the panel simulator) on 127.0.0.1:
the tool is written from the protocol's frame tables. Over the maintenance
port it reads, is refused what changes something until it logs in, then
clears the events and starts and ends a battery activation; the debug monitor
port (open from the start) answers its menu, and its commands after the login;
its lines and menu are checked. The same tool speaks over the panel bus as the
maintenance board (unit 4) through the panel simulator's relay. Prints the
reply times of commands 1 and 13 (p50/p99)."""
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import (BUILD, ENV_LINES, RunScript, Terminal, _free_port, private_root, read_log,  # noqa: E402
                         run_env, wait_log)

PASSWORD = b"kq907315@".ljust(16, b" ")   # the factory default of the secrets file


def frame(req, end=0x16):
    """68 L L 68 C A <request> CS end, with C = 0x53 (send/confirm) and A = 1."""
    u = bytes([0x53, 0x01]) + bytes(req)
    return bytes([0x68, len(u), len(u), 0x68]) + u + bytes([sum(u) & 0xFF, end])


def invert(b):
    return bytes(~x & 0xFF for x in b)


def login_req(pwd=PASSWORD, name=b"e2e"):
    return [0x8A, 52] + list(invert(pwd)) + list(name) + [0]


class Tool:
    """The tool on the maintenance port: one request, one checked reply."""

    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=5)

    def ask(self, req):
        self.s.sendall(frame(req))
        f = b""
        while len(f) < 4 or len(f) < f[1] + 6:
            chunk = self.s.recv(512)
            if not chunk:
                raise ConnectionError("closed")
            f += chunk
        assert f[0] == 0x68 and f[1] == f[2] and f[3] == 0x68, f.hex()
        assert f[4] == 0x08 and f[5] == 0x01, f.hex()
        assert f[-2] == sum(f[4:-2]) & 0xFF, "checksum " + f.hex()
        assert f[-1] == 0x16, f.hex()
        return f[6:-2]

    def close(self):
        self.s.close()


def open_tool(port, timeout=10):
    """A Tool on `port` as soon as the port takes a client (it opens a while
    after start-up, or after the frame that opens it); OSError past `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return Tool(port)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


class MaintainTest(unittest.TestCase):
    def test_tool_over_the_network_and_the_bus(self):
        root = private_root("mt")
        mt_port, dbg_port = _free_port(), _free_port()
        run = RunScript(run_env(root, _free_port(), PLENWICK_MT_PORT=str(mt_port), PLENWICK_DEBUG_PORT=str(dbg_port)))
        out = run.out
        tool = None
        try:
            self.assertTrue(out.wait_for("主循环启动...", 40), out.text()[-3000:])
            self.assertTrue(os.path.exists(os.path.join(root, "app/data/secret/hmi_secret.bin")))
            tool = open_tool(mt_port)

            # Reads without a login.
            a = tool.ask([0x8A, 0x01])
            self.assertEqual(a[:2], bytes([0x8A, 0x81]))
            self.assertEqual(a[2:21], b"PVD QZ-R512 1.00.01")
            self.assertRegex(a[21:40].decode(), r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
            self.assertRegex(a[40:-1].decode(), r"^CRC:[0-9A-F]{4}H$")
            self.assertEqual(a[-1], 0)
            self.assertEqual(tool.ask([0x8A, 57]), bytes([0x8A, 0x79, 0x18]))
            self.assertEqual(tool.ask([0x8A, 14])[1], 0x8E)

            # Nothing changes without the login.
            self.assertEqual(tool.ask([0x8A, 0x12, 0x00, 0x01]), bytes([0x8A, 0x52, 0x08]))
            self.assertEqual(tool.ask([0x8A, 0x23, 0x01]), bytes([0x8A, 0x63, 0x08]))   # no restart
            self.assertEqual(tool.ask([0x8A, 17, 0x01, 0x00]), bytes([0x8A, 0x51, 0x08]))   # no battery activation
            # The debug monitor (open at start-up in mode 1) refuses a restart
            # without a 6008 login from the client's address.
            with socket.create_connection(("127.0.0.1", dbg_port), timeout=5) as d:
                time.sleep(0.3)
                d.sendall(b"D\r")
                got = b""
                end = time.monotonic() + 5
                while b"6008" not in got and time.monotonic() < end:
                    got += d.recv(4096)
                self.assertIn("登录维护工具".encode("gbk"), got)
            time.sleep(1.5)
            self.assertIsNone(run.proc.poll())
            self.assertNotIn("系统重新启动", out.text())
            self.assertEqual(tool.ask(login_req(b"x" * 16)), bytes([0x8A, 0x74, 0x17]))

            # The login, then a change.
            a = tool.ask(login_req())
            self.assertEqual(a[:2], bytes([0x8A, 0xB4]))
            self.assertEqual(a[2:], invert(PASSWORD))
            self.assertTrue(out.wait_for("e2e登录!", 5), out.text()[-2000:])
            self.assertEqual(tool.ask([0x8A, 0x12, 0x00, 0x01]), bytes([0x8A, 0x92, 0x00, 0x01]))
            # Battery activation: started (operation event "电池活化启动"), then ended.
            op_log = os.path.join(root, "app/data/log_operate.txt")
            self.assertFalse(any("电池活化启动" in ln for ln in read_log(op_log)), "refused above")
            self.assertEqual(tool.ask([0x8A, 17, 0x01, 0x00]), bytes([0x8A, 0x91, 0x01, 0x00]))
            self.assertTrue(any("电池活化启动" in ln for ln in wait_log(op_log, ["电池活化启动"], 5)))
            self.assertEqual(tool.ask([0x8A, 17, 0x00, 0x01]), bytes([0x8A, 0x91, 0x00, 0x01]))
            self.assertNotIn("电池活化启动失败", out.text())

            # The debug monitor port, its commands open after the login.
            deadline = time.monotonic() + 5
            dbg = None
            while dbg is None:
                try:
                    dbg = socket.create_connection(("127.0.0.1", dbg_port), timeout=5)
                except OSError:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.1)
            try:
                time.sleep(0.3)
                dbg.sendall(b"\r")
                menu = b""
                while len(menu) < 607:
                    menu += dbg.recv(1024)
                self.assertEqual(len(menu), 607)
                self.assertTrue(menu.startswith(b"\r\n*"), menu[:20])
                self.assertTrue(menu.endswith(b">:\0"), menu[-10:])
                self.assertIn("装置调试菜单".encode("gbk"), menu)
                time.sleep(0.3)   # bytes typed while a line waits are dropped
                dbg.sendall(b"1 3\r")
                want = "\r\n打开101报文监视[chn=3]:\r\n".encode("gbk")
                got = b""
                end = time.monotonic() + 5
                while want not in got and time.monotonic() < end:
                    got += dbg.recv(4096)
                self.assertIn(want, got)
                dbg.sendall(b"6\r")
            finally:
                dbg.close()

            # Reply times of commands 1 and 13.
            times = {1: [], 13: []}
            for _ in range(40):
                for code, req in ((1, [0x8A, 1]), (13, [0x8A, 13, 0x00])):
                    t0 = time.monotonic()
                    r = tool.ask(req)
                    times[code].append(time.monotonic() - t0)
                    self.assertEqual(r[1], code | 0x80)
            for code, ts in times.items():
                ts.sort()
                print(f"maintain: command {code} reply p50 {ts[len(ts) // 2] * 1000:.1f} ms, "
                      f"p99 {ts[int(len(ts) * 0.99) - 1] * 1000:.1f} ms")
            self.assertEqual(tool.ask([0x8A, 2]), bytes([0x8A, 0x82]))
            self.assertEqual(tool.ask([0x8A, 0x12, 0x01, 0x00]), bytes([0x8A, 0x52, 0x08]), "command 2 ends it")

            # The panel bus: the tool as the maintenance board (unit 4).
            keys = os.path.join(root, "panel/keys")
            tools_txt = os.path.join(root, "panel/tools.txt")

            def relayed():
                with open(tools_txt) as f:
                    return f.read().splitlines()

            def bus(req, timeout=5.0):
                before = len(relayed())
                with open(keys, "w") as k:
                    k.write("mt " + bytes([0x53, 0x01] + list(req)).hex() + "\n")
                end = time.monotonic() + timeout
                while time.monotonic() < end:
                    lines = relayed()
                    mine = [ln for ln in lines[before:] if ln.startswith("4 ")]
                    if mine:
                        f = bytes.fromhex(mine[0][2:])
                        self.assertEqual(f[-1], 0x84, f.hex())
                        self.assertEqual(f[-2], sum(f[4:-2]) & 0xFF)
                        return f[6:-2]
                    time.sleep(0.02)
                self.fail("no bus reply to " + bytes(req).hex())

            a = bus([0x8A, 0x01])
            self.assertEqual(a[:2], bytes([0x8A, 0x81]))
            self.assertEqual(a[2:21], b"PVD QZ-R512 1.00.01")
            self.assertEqual(bus([0x8A, 0x12, 0x01, 0x00]), bytes([0x8A, 0x52, 0x08]))
            self.assertEqual(bus(login_req())[1], 0xB4)
            self.assertEqual(bus([0x8A, 0x12, 0x01, 0x00]), bytes([0x8A, 0x92, 0x01, 0x00]))
            # Network, bus, network: each reply on its own transport.
            self.assertEqual(tool.ask([0x8A, 16]), bytes([0x8A, 0x90]))
            self.assertEqual(bus([0x8A, 16]), bytes([0x8A, 0x90]))
            self.assertEqual(tool.ask([0x8A, 20]), bytes([0x8A, 20]))

            # The operation log kept the logins; no password in the logs.
            with open(os.path.join(root, "app/data/log_operate.txt"), "rb") as f:
                log = f.read()
            self.assertIn("e2e登录!".encode("gbk"), log)
            self.assertNotIn(b"kq907315", log)
            self.assertNotIn(b"kq907315", out.text().encode("gbk", errors="replace"))
            tool.close()
            tool = None
            run.end()
        finally:
            if tool:
                tool.close()
            run.kill()
            shutil.rmtree(root, ignore_errors=True)


    def test_ports_stay_closed_without_mt_port_on(self):
        """Without "mt_port_on" the maintenance port is closed at start-up, also
        with the IEC 104 client option (E14) set; the IEC 104 maintenance frame
        opens it, and a client that leaves closes it again."""
        lines = [ln for ln in ENV_LINES if not ln.startswith("mt_port_on=")]
        with Terminal(env_lines=lines, maint_ports=True) as t:
            subprocess.run([os.path.join(BUILD, "setwriter"), "E14=1"], env=t.env, check=True,
                           stdout=subprocess.DEVNULL)
            t.start()
            self.assertTrue(t.out.wait_for("主循环启动...", 40), t.out.text()[-2000:])
            time.sleep(0.5)

            def refused(port):
                with socket.socket() as s:
                    return s.connect_ex(("127.0.0.1", port)) != 0

            self.assertTrue(refused(t.port_mt), "6008 closed at start-up")
            self.assertTrue(refused(t.port_debug), "6000 closed at start-up")
            m = socket.create_connection(("127.0.0.1", t.port_104), timeout=5)
            try:
                m.sendall(bytes([0x68, 0x04, 0x03, 0xC3, 0x69, 0x1E]))
                tool = open_tool(t.port_mt, 5)
                self.assertEqual(tool.ask([0x8A, 16]), bytes([0x8A, 0x90]))
                # Opened by the frame, the port still asks for the login.
                self.assertEqual(tool.ask([0x8A, 0x12, 0x01, 0x01]), bytes([0x8A, 0x52, 0x08]))
                tool.close()
            finally:
                m.close()
            deadline = time.monotonic() + 5
            while not refused(t.port_mt) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertTrue(refused(t.port_mt), "the client left: 6008 closed again")
            self.assertNotIn("/etc/init.d/inetd start", t.commands())
            t.halt()


if __name__ == "__main__":
    unittest.main()
