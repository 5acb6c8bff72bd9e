"""The doors of a running terminal, tried from outside by a tool written from
the protocol's frame tables: the debug monitor on port 6000 (open from
start-up with mt_port_on=1) serves its menu and nothing else until a 6008
login from the same address; command 53 needs the login; the password change
51 and the login 52 share one failure count, so the change is no password
oracle; every wrong password is in the operation log with the peer's
address. Over IEC 104 the program is no writable file until an installer
allows remote update (here the maintenance tool after its login), and a hard
link to the secrets beside the recordings is not served."""
import os
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import Terminal, read_log, serve_104, wait_log  # noqa: E402
from iec104_master import Master, Pcap, start_data_transfer, ti_of  # noqa: E402
from test_maintain import PASSWORD, Tool, invert, login_req, open_tool  # noqa: E402

REFUSED = "\r\n该命令需先在6008端口登录维护工具\r\n".encode("gbk")


def connect(port, timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


class Debug:
    """A client of the debug monitor: one line, what came back within a while."""

    def __init__(self, port):
        self.s = connect(port)
        self.s.settimeout(0.1)
        time.sleep(0.3)

    def drain(self, quiet=0.6, until=None, timeout=5.0):
        got = b""
        end = time.monotonic() + timeout
        last = time.monotonic()
        while time.monotonic() < end:
            try:
                chunk = self.s.recv(4096)
                if not chunk:
                    break
                got += chunk
                last = time.monotonic()
            except socket.timeout:
                pass
            if until is not None and until in got:
                break
            if until is None and time.monotonic() - last > quiet:
                break
        return got

    def line(self, text, until=None):
        self.s.sendall(text)
        return self.drain(until=until)

    def close(self):
        self.s.close()


def req51(old, new):
    return [0x8A, 51] + list(invert(old)) + list(invert(new))


class DoorsTest(unittest.TestCase):
    def test_debug_monitor_password_commands_and_their_log(self):
        with Terminal(maint_ports=True) as t:
            t.start()
            t.wait_main_loop(40)
            op_log = t.path("/app/data/log_operate.txt")
            dbg = Debug(t.port_debug)
            tool = None
            try:
                # Before any login: traces, dumps and statistics are refused, and
                # nothing of the console follows.
                for ln in (b"2\r", b"0\r", b"1 3\r", b"E\r", b"J\r", b"P\r", b"r\r", b"G\r"):
                    got = dbg.line(ln)
                    self.assertEqual(got, REFUSED, ln)
                menu = dbg.line(b"\r", until=b">:\0")
                self.assertIn("装置调试菜单".encode("gbk"), menu)

                tool = open_tool(t.port_mt)
                # Command 53 closes nothing without the login.
                self.assertEqual(tool.ask([0x8A, 53]), bytes([0x8A, 53 | 0x40, 0x08]))
                self.assertNotIn("网络维护端口关闭", t.out.text())
                # A wrong login, then the right one: the traces run for the
                # client of the same address, and stop with the login.
                self.assertEqual(tool.ask(login_req(b"y" * 16)), bytes([0x8A, 0x74, 0x17]))
                self.assertEqual(tool.ask(login_req())[1], 0xB4)
                want = "\r\n打开104报文监视[chn=-1]:\r\n".encode("gbk")
                self.assertIn(want, dbg.line(b"2\r", until=want))
                self.assertEqual(tool.ask([0x8A, 2]), bytes([0x8A, 0x82]))
                time.sleep(0.3)
                self.assertEqual(dbg.line(b"2\r"), REFUSED)

                # Five wrong old passwords for command 51 block it and the login:
                # the right one is no longer compared.
                fresh = b"abc123".ljust(16, b" ")
                for i in range(5):
                    self.assertEqual(tool.ask(req51(b"z" * 16, fresh)), bytes([0x8A, 0x73, 0x0B]), i)
                self.assertEqual(tool.ask(req51(PASSWORD, fresh)), bytes([0x8A, 0x73, 0x17]))
                self.assertEqual(tool.ask(req51(PASSWORD, b" " * 16)), bytes([0x8A, 0x73, 0x17]))
                self.assertEqual(tool.ask(login_req()), bytes([0x8A, 0x74, 0x17]))
                self.assertTrue(t.out.wait_for("维护工具密码连续错误5次", 5))
                # The console's lines did not reach the debug client.
                self.assertEqual(dbg.drain(), b"")

                recs = wait_log(op_log, ["登录锁定60秒"], 5)
                ip = "6008端口 IP=127.0.0.1"
                self.assertEqual(sum("维护工具密码错误(命令52,%s)" % ip in r for r in recs), 1, recs[-10:])
                self.assertEqual(sum("维护工具密码错误(命令51,%s)" % ip in r for r in recs), 5, recs[-10:])
                self.assertTrue(any("登录锁定60秒(%s)" % ip in r for r in recs), recs[-10:])
                self.assertFalse(any("kq907315" in r for r in read_log(op_log)))
            finally:
                dbg.close()
                if tool is not None:
                    tool.close()
            t.halt()


    def test_program_update_and_files_over_iec104(self):
        with Terminal(maint_ports=True) as t:
            serve_104(t, t.port_104)
            # Beside the recordings (the recorder tidies the directory at its start).
            comtrade = t.path("/app/COMTRADE")
            time.sleep(1)
            linked = "BAY01_0001_20261219_101500_123.cfg"
            os.link(t.path("/app/data/secret/hmi_secret.bin"), os.path.join(comtrade, linked))
            own = "BAY01_0002_20261219_101500_123.cfg"
            with open(os.path.join(comtrade, own), "wb") as f:
                f.write(b"own recording")
            op_log = t.path("/app/data/log_operate.txt")
            cap = Pcap(t.path("/tmp/doors.pcap"))
            m = Master(t.port_104, cap)
            tool = None
            try:
                self.assertIsNotNone(start_data_transfer(m))

                def head(ti, cot):
                    return bytes([ti, 1, cot, 0, 1, 0, 0, 0, 0])

                def file_op(op, body, answer):
                    m.send_i(head(210, 6) + bytes([2, op]) + body)
                    f = m.expect(lambda x: ti_of(x) == 210 and x[16] == answer, 5)
                    self.assertIsNotNone(f, t.out.text()[-3000:])
                    return f

                # Reads: the own recording is served, the second name of the secrets not.
                for name, result in ((own, 0), (linked, 1)):
                    f = file_op(3, bytes([len(name)]) + name.encode(), 4)
                    self.assertEqual(f[17], result, name)

                def update(q):
                    m.send_i(head(211, 6) + bytes([q]))
                    f = m.expect(lambda x: ti_of(x) == 211, 5)
                    self.assertIsNotNone(f)
                    return f[8]

                def write_activation():
                    nb = b"plenwick"
                    return file_op(7, bytes([len(nb)]) + nb + struct.pack("<II", 5, 100), 8)[17]

                self.assertEqual(update(0x80), 7)
                self.assertEqual(write_activation(), 2, "not allowed: no writable file")
                recs = wait_log(op_log, ["程序升级被拒绝(104规约)"], 5)
                self.assertTrue(any("/app/plenwick程序升级被拒绝(104规约):未允许远程升级" in r for r in recs), recs[-5:])

                # The installer allows it over the maintenance tool, after the login only.
                tool = Tool(t.port_mt)
                allow = [0x8A, 56, 4] + list(b"1") + [0]
                self.assertEqual(tool.ask(allow), bytes([0x8A, 56 | 0x40, 0x08]))
                self.assertEqual(tool.ask(login_req())[1], 0xB4)
                self.assertEqual(tool.ask(allow), bytes([0x8A, 56 | 0x80, 4]))
                self.assertTrue(any("维护工具允许远程程序升级" in r for r in wait_log(op_log, ["允许远程程序升级"], 5)))
                self.assertEqual(write_activation(), 0)
            finally:
                m.close()
                cap.close()
                if tool is not None:
                    tool.close()
            t.halt()


if __name__ == "__main__":
    unittest.main()
