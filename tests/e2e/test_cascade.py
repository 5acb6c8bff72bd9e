"""Cascaded devices in the whole terminal: an IEC 60870-5-101 slave on the
pseudo-terminal of channel 0 (protocol 3, the terminal polls it), an IEC
60870-5-104 device (a server on 127.0.0.N:2404, the terminal's cascade link 3
connects to it) and an IEC 104 master on the terminal's own server. Both
devices and the master are written from the standards. Their points reach the
master at the terminal's own addresses, the master's commands reach the
devices and their answers come back, a general interrogation reaches every
device, a parameter request at a cascaded device's parameter address reaches
a second IEC 104 device (cascade link 0) and its answers come back as the
master's types, and a recording of the IEC 104 device is fetched byte-exact.
The debug monitor's cascade file tests (H: the directory call, I: the program
update start) reach the devices only after a maintenance login. The frames of
the cascade links are written to captures that tshark decodes."""
import os
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import BUILD, LinePeer, Terminal, decode_101, ft12_take  # noqa: E402
from iec104_master import (Master, Pcap, Stream, elements, interrogation_answers, kind, start_data_transfer,  # noqa: E402
                           u_frame)

SLAVE_ADDR = 1
LINK = 3
RCD_NAME = "BAY01_0007_20240315_142501_250.cfg"
RCD_BODY = bytes((i * 7 + 3) & 0xFF for i in range(1234))
# 2024-01-04 14:17:05.123: ms, minute, hour, day, month, year
CP56 = bytes([5123 & 0xFF, 5123 >> 8, 17, 14, 4, 1, 24])


# The parameter types with 3-byte addresses and their 2-byte-address answers.
PAR_ANSWER = {102: 90, 108: 92, 48: 91, 55: 93}


def csum(b):
    return sum(b) & 0xFF


# ---- IEC 101 slave (controlled station, unbalanced, one-byte fields) --------------

def fixed101(ctrl, addr=SLAVE_ADDR):
    return bytes([0x10, ctrl, addr, (ctrl + addr) & 0xFF, 0x16])


def var101(ctrl, asdu, addr=SLAVE_ADDR):
    u = bytes([ctrl, addr]) + asdu
    return bytes([0x68, len(u), len(u), 0x68]) + u + bytes([csum(u), 0x16])


class Slave101(LinePeer):
    """Answers the terminal's requests on the line: link status 0x0B, reset
    and user data with E5, class polls with queued user data or 0x09."""

    def __init__(self, fd):
        super().__init__(fd)
        self.seen = []
        self.log = []
        self.queue = []
        self.silent = False

    def give(self, asdu):
        with self.lock:
            self.queue.append(asdu)

    def frames(self):
        with self.lock:
            return list(self.seen)

    def _send(self, f):
        self.log.append(("s", f))
        os.write(self.fd, f)

    def _take(self):
        f, self.buf = ft12_take(self.buf, 1)
        return f

    def received(self):
        while True:
            f = self._take()
            if f is None:
                break
            with self.lock:
                self.seen.append(f)
            self.log.append(("t", f))
            if self.silent:
                continue
            if f[0] == 0x10:
                fn = f[1] & 0x0F
                if fn == 9:
                    self._send(fixed101(0x0B))
                elif fn == 0:
                    self._send(b"\xE5")
                elif fn in (10, 11):
                    with self.lock:
                        a = self.queue.pop(0) if self.queue else None
                    self._send(var101(0x08, a) if a else fixed101(0x09))
            else:
                self._send(b"\xE5")
                ti, asdu = f[6], f[6:-2]
                head = lambda cot: bytes([ti, 1, cot, SLAVE_ADDR])   # noqa: E731
                if ti in (45, 46):
                    self.give(head(7) + asdu[4:])
                    if not asdu[-1] & 0x80:
                        self.give(head(10) + asdu[4:])
                elif ti in (100, 101):
                    self.give(head(7) + asdu[4:])
                    self.give(head(10) + asdu[4:])


# ---- IEC 104 device (controlled station) --------------------------------------------

def listening_2404(ip):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind((ip, 2404))
    except OSError:
        s.close()
        raise
    s.listen(1)
    return s


def claim_device_addresses(count):
    """[(address, listening socket)] on `count` loopback addresses 127.0.0.N:2404
    that no other test holds: the whole-process tests run side by side, so the
    addresses are tried from a place of this process's own, taking the next on a
    clash."""
    got, start = [], os.getpid() % 240
    for k in range(240):
        ip = "127.0.0.%d" % (10 + (start + k) % 240)
        try:
            got.append((ip, listening_2404(ip)))
        except OSError:
            continue
        if len(got) == count:
            return got
    for _, s in got:
        s.close()
    raise RuntimeError("no free loopback address for a device")


class Device104(threading.Thread):
    def __init__(self, ip, pcap, ls=None):
        super().__init__(daemon=True)
        self.ls = ls if ls is not None else listening_2404(ip)
        self.ip = ip
        self.pcap = pcap
        self.seen = []
        self.lock = threading.Lock()
        self.vs = self.vr = 0
        self.offers = []
        self.stop = False
        self.conn = None
        self.stream = None

    def frames(self):
        with self.lock:
            return list(self.seen)

    def send_i(self, asdu):
        f = bytes([0x68, len(asdu) + 4]) + struct.pack("<HH", self.vs << 1, self.vr << 1) + asdu
        self.vs = (self.vs + 1) & 0x7FFF
        self._send(f)

    def _send(self, f):
        with self.lock:
            if self.conn is None:
                return
            self.conn.sendall(f)
            self.stream.s2c(f)

    def run(self):
        self.ls.settimeout(0.2)
        while not self.stop and self.conn is None:
            try:
                c, peer = self.ls.accept()
            except socket.timeout:
                continue
            with self.lock:
                self.conn = c
                self.stream = Stream(self.pcap, peer, (self.ip, 2404))
        buf = b""
        self.conn.settimeout(0.1)
        while not self.stop:
            try:
                d = self.conn.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            if not d:
                return
            with self.lock:
                self.stream.c2s(d)
            buf += d
            while len(buf) >= 2 and len(buf) >= buf[1] + 2:
                n = buf[1] + 2
                f, buf = buf[:n], buf[n:]
                with self.lock:
                    self.seen.append(f)
                self._answer(f)

    def _answer(self, f):
        if kind(f) == "U":
            if f[2] == 0x07:
                self._send(u_frame(0x0B))
            elif f[2] == 0x43:
                self._send(u_frame(0x83))
            return
        if kind(f) != "I":
            return
        self.vr = (self.vr + 1) & 0x7FFF
        ti, asdu = f[6], f[6:]
        head = lambda t, cot: bytes([t, 1, cot, 0, 1, 0])   # noqa: E731
        if ti in (100, 101):
            self.send_i(head(ti, 7) + asdu[6:])
            self.send_i(head(ti, 10) + asdu[6:])
        elif ti == 103:
            self.send_i(head(ti, 7) + asdu[6:])
        elif ti in (45, 46):
            self.send_i(head(ti, 7) + asdu[6:])
            if not asdu[9] & 0x80:
                self.send_i(head(ti, 10) + asdu[6:])
        elif ti in PAR_ANSWER and asdu[2] & 0x3F == 6:
            # Parameter requests: 3-byte addresses; answered with the 2-byte-address
            # types, reads with the value 1.5, writes with the value and QOS received.
            n, el = asdu[1] & 0x7F, 8 if ti in (48, 55) else 7
            out = b""
            for k in range(n):
                e = asdu[6 + k * el:6 + (k + 1) * el]
                out += e[0:2] + (e[3:] if el == 8 else struct.pack("<f", 1.5))
            self.send_i(bytes([PAR_ANSWER[ti], n, 7, 0, 1, 0]) + out)
        elif ti == 177:
            if self.offers:
                name = self.offers.pop(0).encode()
                self.send_i(head(177, 5) + bytes([0, 0, 0, 1, len(name)]) + name)
            else:
                self.send_i(head(177, 5 | 0x40) + bytes([0, 0, 0]))
        elif ti == 210 and asdu[10] == 3:
            nl = asdu[11]
            name = asdu[12:12 + nl]
            fid = 0x00ABCDEF
            self.send_i(head(210, 5) + bytes([0, 0, 0, 2, 4, 0, nl]) + name +
                        struct.pack("<II", fid, len(RCD_BODY)))
            off = 0
            while off < len(RCD_BODY):
                part = RCD_BODY[off:off + 200]
                more = 1 if off + len(part) < len(RCD_BODY) else 0
                self.send_i(head(210, 5) + bytes([0, 0, 0, 2, 5]) + struct.pack("<II", fid, off) +
                            bytes([more]) + part + bytes([csum(part)]))
                off += len(part)
                time.sleep(0.05)

    def close(self):
        self.stop = True
        try:
            self.ls.close()
        except OSError:
            pass
        if self.conn:
            self.conn.close()


def mt_frame(req):
    """A maintenance request: 68 L L 68 C A <request> CS 16, C = 0x53 and A = 1."""
    u = bytes([0x53, 0x01]) + bytes(req)
    return bytes([0x68, len(u), len(u), 0x68]) + u + bytes([csum(u), 0x16])


def mt_login(port):
    """Logs in on the maintenance port with the factory password; the open socket."""
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    pwd = bytes(~x & 0xFF for x in b"kq907315@".ljust(16, b" "))
    s.sendall(mt_frame([0x8A, 52] + list(pwd) + list(b"e2e") + [0]))
    f = b""
    while len(f) < 4 or len(f) < f[1] + 6:
        chunk = s.recv(512)
        if not chunk:
            raise ConnectionError("maintenance port closed")
        f += chunk
    assert f[6:8] == bytes([0x8A, 0xB4]), f.hex()
    return s


class Debug:
    """A client of the debug monitor: one line, what came back."""

    def __init__(self, port):
        deadline = time.monotonic() + 10
        while True:
            try:
                self.s = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.s.settimeout(0.2)
        time.sleep(0.3)

    def line(self, text, want=None, timeout=5):
        self.s.sendall(text)
        got = b""
        end = time.monotonic() + timeout
        while time.monotonic() < end and not (want and want in got):
            try:
                chunk = self.s.recv(4096)
            except socket.timeout:
                if want is None:
                    break
                continue
            if not chunk:
                break
            got += chunk
        time.sleep(0.3)   # bytes typed while a line waits are dropped
        return got

    def close(self):
        self.s.close()


def file_tests(dev):
    """The directory calls and update starts the device received."""
    dirs = [x for x in dev.frames() if kind(x) == "I" and x[6] == 210 and x[16] == 1]
    updates = [x for x in dev.frames() if kind(x) == "I" and x[6] == 211]
    return dirs, updates


def ioa(f):
    return f[12] | f[13] << 8


class CascadeTest(unittest.TestCase):
    def test_points_commands_interrogation_and_recording(self):
        (dev_ip, dev_ls), (dev0_ip, dev0_ls) = claim_device_addresses(2)
        with Terminal(maint_ports=True) as t:
            for tool, args in (("cfgwriter", ["--cascade"]),
                               ("setwriter", ["E34=3", "E126=0", "E10=10", "E4=2", "E%d=%s" % (25 + LINK, dev_ip),
                                             "E25=%s" % dev0_ip, "C34=1"])):
                subprocess.run([os.path.join(BUILD, tool), *args], env=t.env, check=True, stdout=subprocess.DEVNULL)
            with open(t.path("/app/data/pcolcfg.ini"), "a") as fh:
                fh.write("[COM%d_IEC104_LNK] \r\nlb_master_en=1\r\n" % LINK)
            pm, ps = t.serial_port("ttyAS6")
            dev_cap = Pcap(t.path("/tmp/link104.pcap"))
            dev = Device104(dev_ip, dev_cap, dev_ls)
            dev.start()
            dev0_cap = Pcap(t.path("/tmp/link104_0.pcap"))
            dev0 = Device104(dev0_ip, dev0_cap, dev0_ls)
            dev0.start()
            slave = Slave101(pm)
            slave.start()
            t.start()
            master = None
            try:
                self.assertTrue(t.out.wait_for("主循环启动...", 30), t.out.text()[-2000:])
                # The serial link comes up: status, reset, then the interrogation with FCB 1.
                self.assertTrue(t.out.wait_for("101级联成功(通道=0,连接计数=1)!", 10), t.out.text()[-2000:])
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and len(slave.frames()) < 3:
                    time.sleep(0.05)
                f = slave.frames()
                self.assertEqual(f[0], bytes.fromhex("10490 14a16".replace(" ", "")))
                self.assertEqual(f[1], bytes.fromhex("1040014116"))
                self.assertEqual(f[2], bytes.fromhex("680909687301640106010000 14f416".replace(" ", "")))
                # The IEC 104 device: STARTDT, interrogation, counters, clock, one per exchange.
                deadline = time.monotonic() + 15
                while time.monotonic() < deadline and len([x for x in dev.frames() if kind(x) != "S"]) < 4:
                    time.sleep(0.05)
                g = [x for x in dev.frames() if kind(x) != "S"]
                self.assertEqual(g[0], u_frame(0x07))
                self.assertEqual([x[6] for x in g[1:4]], [100, 101, 103])
                self.assertEqual(g[1][12:], bytes([0, 0, 0, 20]))
                self.assertEqual(g[2][12:], bytes([0, 0, 0, 5]))

                master = Master(t.port_104, Pcap(t.path("/tmp/master.pcap")))
                self.assertIsNotNone(start_data_transfer(master))
                master.send_i(bytes([100, 1, 6, 0, 1, 0, 0, 0, 0, 20]))
                self.assertIsNotNone(master.expect(lambda x: kind(x) == "I" and x[6] == 100 and x[8] == 10, 10))

                # A measured value of the IEC 104 device (short float 1.5) is the terminal's own.
                dev.send_i(bytes([13, 1, 3, 0, 1, 0, 0x01, 0x40, 0x00]) + struct.pack("<f", 1.5) + b"\x00")
                time.sleep(0.5)
                master.send_i(bytes([100, 1, 6, 0, 1, 0, 0, 0, 0, 20]))
                mv = None
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and mv is None:
                    x = master.expect(lambda x: kind(x) == "I" and x[8] == 20 or (x[6] == 100 and x[8] == 10), 1)
                    if x is None or x[6] == 100:
                        break
                    if x[6] != 13:
                        continue
                    count, sq = x[7] & 0x7F, x[7] & 0x80
                    for k in range(count):
                        o = 12 + (3 + 5 * k if sq else 8 * k)
                        a = (ioa(x) + k) if sq else (x[o] | x[o + 1] << 8)
                        if a == 0x4011:
                            mv = struct.unpack_from("<f", x, o + (0 if sq else 3))[0]
                self.assertEqual(mv, 1.5, t.out.text()[-2000:])
                master.expect(lambda x: kind(x) == "I" and x[6] == 100 and x[8] == 10, 5)

                # Time-tagged points of both devices: TI 30 at the terminal's own addresses, same time.
                slave.give(bytes([30, 1, 3, SLAVE_ADDR, 5, 0, 1]) + CP56)
                dev.send_i(bytes([30, 1, 3, 0, 1, 0, 5, 0, 0, 1]) + CP56)
                got = {}
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and len(got) < 2:
                    x = master.expect(lambda x: kind(x) == "I" and x[6] == 30 and ioa(x) in (0x0D, 0x0E), 1)
                    if x:
                        got[ioa(x)] = x
                self.assertEqual(sorted(got), [0x0D, 0x0E], t.out.text()[-3000:])
                for a, v in ((0x0D, 1), (0x0E, 0)):
                    self.assertEqual(got[a][8], 3)
                    self.assertEqual(got[a][15] & 1, v, got[a].hex())
                    # the same time; the terminal adds the day of the week (Thursday)
                    tag = bytearray(got[a][16:23])
                    self.assertEqual(tag[4] >> 5, 4, got[a].hex())
                    tag[4] &= 0x1F
                    self.assertEqual(bytes(tag), CP56, got[a].hex())
                # The interrogation agrees: 1 on the plain row, 0 on the inverted one.
                values = {}
                for x in interrogation_answers(master):
                    if x[6] in (1, 3) and x[8] == 20:
                        values.update((a, e[0]) for a, e in elements(x))
                self.assertEqual(values.get(0x0D, -1) & 1, 1, values)
                self.assertEqual(values.get(0x0E, -1) & 1, 0, values)
                # ... and reaches every device.
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and (
                        sum(1 for x in dev.frames() if kind(x) == "I" and x[6] == 100) < 2 or
                        sum(1 for x in dev0.frames() if kind(x) == "I" and x[6] == 100) < 2 or
                        sum(1 for x in slave.frames() if x[0] == 0x68 and x[6] == 100) < 2):
                    time.sleep(0.1)
                self.assertGreaterEqual(sum(1 for x in dev.frames() if kind(x) == "I" and x[6] == 100), 2)
                self.assertGreaterEqual(sum(1 for x in dev0.frames() if kind(x) == "I" and x[6] == 100), 2)
                self.assertGreaterEqual(sum(1 for x in slave.frames() if x[0] == 0x68 and x[6] == 100), 2)

                # A select and an execute relayed to the IEC 104 device at its own address.
                def command(addr, dco):
                    master.send_i(bytes([46, 1, 6, 0, 1, 0, addr & 0xFF, addr >> 8, 0, dco]))

                def answers(addr, count, timeout=8):
                    out = []
                    end = time.monotonic() + timeout
                    while time.monotonic() < end and len(out) < count:
                        x = master.expect(lambda x: kind(x) == "I" and x[6] == 46 and ioa(x) == addr, 0.5)
                        if x:
                            out.append(x[8])
                    return out

                command(0x6010, 0x82)
                self.assertEqual(answers(0x6010, 1), [7], t.out.text()[-3000:])
                command(0x6010, 0x02)
                self.assertEqual(answers(0x6010, 2), [7, 10])
                relayed = [x for x in dev.frames() if kind(x) == "I" and x[6] == 46]
                self.assertEqual([(ioa(x), x[15]) for x in relayed], [(0x6001, 0x82), (0x6001, 0x02)])
                self.assertEqual(relayed[0][12:15], bytes([0x01, 0x60, 0x00]))
                # A row whose channel is not a cascade channel is refused.
                command(0x6012, 0x82)
                self.assertEqual(answers(0x6012, 1), [0x47])
                self.assertTrue(t.out.wait_for("级联遥控:未找到从设备通道(cp=6012,link_ch=61,link_cp=6003)", 3))
                # The serial device stays silent: the relay is given up after the security time only.
                slave.silent = True
                command(0x6011, 0x82)
                self.assertTrue(t.out.wait_for("级联遥控超时复位:cp_m=6011,cp_s=6002", 15), t.out.text()[-3000:])
                self.assertEqual(answers(0x6011, 1, 1), [])
                slave.silent = False

                # Relay round trips, select to confirmation: IEC 104 device and serial device.
                for addr, label in ((0x6010, "IEC 104"), (0x6011, "IEC 101 serial")):
                    times = []
                    for _ in range(10):
                        t0 = time.monotonic()
                        command(addr, 0x82)
                        self.assertEqual(answers(addr, 1), [7], label)
                        times.append(time.monotonic() - t0)
                    times.sort()
                    print("relay select-to-confirmation %s: p50 %.0f ms, p99 %.0f ms" %
                          (label, times[len(times) // 2] * 1000, times[-1] * 1000))
                relayed = [x for x in slave.frames() if x[0] == 0x68 and x[6] == 46]
                self.assertEqual(relayed[-1][9:12], bytes([SLAVE_ADDR, 0x02, 0x60]))
                self.assertEqual(relayed[-1][12], 0x82)

                # Parameters of device 1 (0x5001 on, its first command row on cascade link 0):
                # the request goes down with 3-byte addresses, the 2-byte-address answers
                # come up as the master's own types with 3-byte addresses.
                def par_answer(ti, timeout=8):
                    return master.expect(lambda x: kind(x) == "I" and x[6] == ti and x[8] == 7, timeout)

                master.send_i(bytes([102, 1, 6, 0, 1, 0, 0x01, 0x50, 0x00, 0, 0, 0, 0]))
                x = par_answer(102)
                self.assertIsNotNone(x, t.out.text()[-3000:])
                self.assertEqual(x[7], 1)
                self.assertEqual(x[12:], bytes([0x01, 0x50, 0x00]) + struct.pack("<f", 1.5))
                master.send_i(bytes([48, 1, 6, 0, 1, 0, 0x01, 0x50, 0x00]) + struct.pack("<f", 2.5) + b"\x80")
                x = par_answer(48)
                self.assertIsNotNone(x, t.out.text()[-3000:])
                self.assertEqual(x[12:], bytes([0x01, 0x50, 0x00]) + struct.pack("<f", 2.5) + b"\x80")
                down = [x for x in dev0.frames() if kind(x) == "I" and x[6] in (102, 48)]
                self.assertEqual([x[6:] for x in down], [
                    bytes([102, 1, 6, 0, 1, 0, 0x01, 0x50, 0x00, 0, 0, 0, 0]),
                    bytes([48, 1, 6, 0, 1, 0, 0x01, 0x50, 0x00]) + struct.pack("<f", 2.5) + b"\x80"])
                self.assertEqual([x[6:] for x in dev.frames() if kind(x) == "I" and x[6] in (102, 48)], [])

                # The device's recording is fetched under the link's bay number.
                dev.offers.append(RCD_NAME)
                stored = t.path("/app/COMTRADE/BAY04_0007_20240315_142501_250.cfg")
                deadline = time.monotonic() + 20
                while time.monotonic() < deadline and not os.path.exists(stored):
                    time.sleep(0.1)
                self.assertTrue(os.path.exists(stored), t.out.text()[-3000:])
                time.sleep(0.3)
                with open(stored, "rb") as fh:
                    self.assertEqual(fh.read(), RCD_BODY)

                # The debug monitor's cascade file tests: refused without a login.
                dbg = Debug(t.port_debug)
                tool = None
                try:
                    for line in (b"H\r", b"I\r"):
                        self.assertIn("登录维护工具".encode("gbk"), dbg.line(line, "6008".encode()), line)
                    time.sleep(1.0)
                    self.assertEqual(file_tests(dev), ([], []))
                    self.assertEqual(file_tests(dev0), ([], []))
                    tool = mt_login(t.port_mt)
                    # H: every cascade device is asked for its directory.
                    dbg.line(b"H\r")
                    deadline = time.monotonic() + 10
                    while time.monotonic() < deadline and not (file_tests(dev)[0] and file_tests(dev0)[0]):
                        time.sleep(0.1)
                    for d in (dev, dev0):
                        dirs, updates = file_tests(d)
                        self.assertEqual(len(dirs), 1, t.out.text()[-3000:])
                        self.assertEqual(updates, [])
                        a = dirs[0][6:]
                        # TI 210, one object, cause 5, address 0: read directory 0 by name, no
                        # call flag, from 2017-01-01 00:00 to 2017-02-21 15:10.
                        self.assertEqual(a[:4], bytes([210, 1, 5, 0]), a.hex())
                        self.assertEqual(a[6:], bytes([0, 0, 0, 2, 1, 0, 0, 0, 0, 19]) + b"/app/data/filetest/" +
                                         bytes([0, 0, 0, 0, 0, 1, 1, 17, 0, 0, 10, 15, 21, 2, 17]), a.hex())
                    # I: every cascade device is asked to start a program update.
                    dbg.line(b"I\r")
                    deadline = time.monotonic() + 10
                    while time.monotonic() < deadline and not (file_tests(dev)[1] and file_tests(dev0)[1]):
                        time.sleep(0.1)
                    for d in (dev, dev0):
                        dirs, updates = file_tests(d)
                        self.assertEqual(len(dirs), 1)
                        self.assertEqual(len(updates), 1, t.out.text()[-3000:])
                        a = updates[0][6:]
                        # TI 211, one object, activation, address 0: start (0x80).
                        self.assertEqual(a[:4], bytes([211, 1, 6, 0]), a.hex())
                        self.assertEqual(a[6:], bytes([0, 0, 0, 0x80]), a.hex())
                finally:
                    dbg.close()
                    if tool:
                        tool.close()
            finally:
                if master:
                    master.close()
                slave.stop = True
                dev.close()
                dev0.close()
                os.close(ps)
            dev_cap.close()
            dev0_cap.close()
            if shutil.which("tshark"):
                # The link's frames: nothing malformed (the private types 177, 210, 211 aside).
                r = subprocess.run(["tshark", "-n", "-r", t.path("/tmp/link104.pcap"), "-d",
                                    "tcp.port==2404,iec60870_104", "-Y",
                                    "_ws.malformed && !(104asdu.typeid == 177 || 104asdu.typeid == 210 || 104asdu.typeid == 211)"],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.strip(), "")
                # The parameter link: the parameter frames (4-byte values, the 2-byte-address
                # types 90 to 93) and the file tests are the terminal's private dialect.
                r = subprocess.run(["tshark", "-n", "-r", t.path("/tmp/link104_0.pcap"), "-d",
                                    "tcp.port==2404,iec60870_104", "-Y",
                                    "_ws.malformed && !(" + " || ".join(
                                        "104asdu.typeid == %d" % ti
                                        for ti in (48, 55, 90, 91, 92, 93, 102, 108, 210, 211)) + ")"],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.strip(), "")
                decoded = decode_101(self, t.path("/tmp/line101.pcap"), slave.log, "t", 20101, octets=1)
                self.assertIn("C_IC_NA_1", decoded)


if __name__ == "__main__":
    unittest.main()
