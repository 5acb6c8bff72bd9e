"""The Modbus RTU master in the whole terminal: serial channel 0 (protocol 5,
"/dev/ttyAS6") is a pseudo-terminal that socat joins over loopback TCP to a
second pseudo-terminal where a Modbus slave with address 3 answers: a pymodbus
slave, or a scripted one written from the Modbus RTU standard. The terminal's
polls bring the slave's registers, counters and inputs to an IEC 104 master as
the terminal's own points; the master's commands on the slave's coils come back
confirmed. The TCP hop is recorded and decoded by tshark's Modbus RTU dissector
with its CRC check."""
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import BUILD, LinePeer, Terminal, write_line_capture  # noqa: E402
from iec104_master import Master, Pcap, elements, interrogation_answers, kind, start_data_transfer  # noqa: E402

HOP_PORT = 20502        # the slave's side of the recorded hop (a capture port, never opened)
SLAVE = 3


def crc16(data):
    """CRC-16/MODBUS: reflected polynomial 0xA001, start 0xFFFF; sent low byte first."""
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def rtu(body):
    return bytes(body) + crc16(bytes(body))


def ioa(f):
    return f[12] | f[13] << 8


def split_rtu(data, request):
    """The Modbus RTU frames one after the other in `data` (a slave answering
    several requests at once gives them in one piece); the rest as one piece."""
    out = []
    while len(data) >= 4:
        fn = data[1]
        if fn & 0x80:
            n = 5
        elif fn in (1, 2, 3, 4):
            n = 8 if request else 3 + data[2] + 2
        elif fn in (5, 6) or (fn in (15, 16) and not request):
            n = 8
        elif fn in (15, 16) and len(data) > 6:
            n = 7 + data[6] + 2
        else:
            n = len(data)
        out.append(data[:n])
        data = data[n:]
    if data:
        out.append(data)
    return out


class Hop:
    """Terminal pty <-> socat <-> (this relay, which records) <-> socat <-> slave pty."""

    def __init__(self, terminal):
        self.log = []          # (time, "t" terminal / "s" slave, bytes)
        self.lock = threading.Lock()
        self.stop = False
        la, lb = socket.socket(), socket.socket()
        for s in (la, lb):
            s.bind(("127.0.0.1", 0))
            s.listen(1)
        self.slave_pty = terminal.path("/tmp/mbslave")
        dev = terminal.path("/dev/ttyAS6")
        self.socats = [
            subprocess.Popen(["socat", "PTY,link=%s,raw,echo=0" % dev, "TCP:127.0.0.1:%d" % la.getsockname()[1]],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
            subprocess.Popen(["socat", "PTY,link=%s,raw,echo=0" % self.slave_pty,
                              "TCP:127.0.0.1:%d" % lb.getsockname()[1]],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
        ]
        la.settimeout(10)
        lb.settimeout(10)
        self.a, _ = la.accept()
        self.b, _ = lb.accept()
        la.close()
        lb.close()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not (os.path.exists(dev) and os.path.exists(self.slave_pty)):
            time.sleep(0.05)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop:
            r, _, _ = select.select([self.a, self.b], [], [], 0.1)
            for s in r:
                data = s.recv(4096)
                if not data:
                    return
                (self.b if s is self.a else self.a).sendall(data)
                with self.lock:
                    self.log.append((time.monotonic(), "t" if s is self.a else "s", data))

    def frames(self, who):
        """Frames sent by who ("t", "s"; None both): chunks of one direction less than 20 ms apart joined."""
        return [(ts, data) for ts, d, data in self.joined() if who is None or d == who]

    def joined(self):
        out = []
        with self.lock:
            log = list(self.log)
        last = None
        for ts, d, data in log:
            if last and last[1] == d and ts - last[0] < 0.02:
                out[-1] = (out[-1][0], d, out[-1][2] + data)
            else:
                out.append((ts, d, data))
            last = (ts, d)
        return out

    def write_capture(self, path):
        """A pcap of the hop as one TCP connection: terminal port HOP_PORT+1 to slave port HOP_PORT."""
        frames = [(d, f) for _, d, data in self.joined() for f in split_rtu(data, d == "t")]
        write_line_capture(path, frames, "t", (HOP_PORT + 1, HOP_PORT))

    def close(self):
        self.stop = True
        self.thread.join(timeout=2)
        for s in (self.a, self.b):
            s.close()
        for p in self.socats:
            if p.poll() is None:
                p.kill()
            p.wait()


def tshark_report(cap, terminal_only):
    """What tshark's Modbus RTU dissector finds wrong in the capture: frames with
    an incorrect CRC or malformed (only the terminal's when terminal_only)."""
    flt = "(_ws.malformed || mbrtu.crc16.status == \"Bad\" || _ws.expert.message contains \"Incorrect CRC\")"
    if terminal_only:
        flt = "tcp.srcport==%d && %s" % (HOP_PORT + 1, flt)
    base = ["tshark", "-n", "-r", cap, "-d", "tcp.port==%d,mbrtu" % HOP_PORT, "-o", "mbrtu.crc_verification:TRUE"]
    bad = subprocess.run(base + ["-Y", flt], capture_output=True, text=True)
    seen = subprocess.run(base + ["-Y", "mbrtu", "-T", "fields", "-e", "frame.number"], capture_output=True,
                          text=True)
    return bad.returncode, bad.stdout.strip(), len(seen.stdout.split())


class Setup:
    def __init__(self, t, options=""):
        for tool, args in (("cfgwriter", ["--modbus"]), ("setwriter", ["E34=5", "E10=10", "E4=2"])):
            subprocess.run([os.path.join(BUILD, tool), *args], env=t.env, check=True, stdout=subprocess.DEVNULL)
        with open(t.path("/app/data/pcolcfg.ini"), "a") as fh:
            fh.write("[COM0_MODBUS]\r\nyxreadbit=1\r\nycrate=10\r\n" + options)


def interrogate(master):
    """Values of a general interrogation: {ioa: (type id, value)}."""
    values = {}
    for x in interrogation_answers(master):
        if x[8] != 20 or x[6] not in (1, 3, 13, 9, 11):
            continue
        for a, e in elements(x):
            values[a] = (x[6], struct.unpack_from("<f", e)[0] if x[6] == 13 else e[0])
    return values


def counters(master):
    """Values of a counter interrogation: {ioa: value}."""
    values = {}
    for x in interrogation_answers(master, 101, 5):
        if x[6] not in (15, 206, 207):
            continue
        for a, e in elements(x):
            values[a] = struct.unpack_from("<i" if x[6] == 15 else "<f", e)[0]
    return values


def command(master, addr, sco, cot=6):
    master.send_i(bytes([45, 1, cot, 0, 1, 0, addr & 0xFF, addr >> 8, 0, sco]))


def line_tail(hop, n=12):
    """The line's last frames as the hop saw them, one a line (when an exchange
    on the line goes wrong, what was on the wire and when)."""
    frames = hop.joined()[-n:]
    t0 = frames[0][0] if frames else 0.0
    return "".join("%+8.3f %s %s\n" % (ts - t0, "terminal" if d == "t" else "slave   ", data.hex())
                   for ts, d, data in frames) + "\n"


def answers(master, addr, count, timeout=6):
    out = []
    end = time.monotonic() + timeout
    while time.monotonic() < end and len(out) < count:
        x = master.expect(lambda x: kind(x) == "I" and x[6] == 45 and ioa(x) == addr, 0.3)
        if x:
            out.append(x[8])
    return out


class ScriptedSlave(LinePeer):
    """A slave written from the Modbus RTU standard: answers reads of address 3
    with fixed values and writes of function 5 with their echo, unless told to
    answer the next request of a function otherwise ("badcrc", "exception",
    "silent")."""

    def __init__(self, path):
        super().__init__(os.open(path, os.O_RDWR | os.O_NOCTTY))
        tty.setraw(self.fd)
        self.plan = {}         # function code -> behaviour of its next request
        self.requests = []     # (time, frame)

    def _answer(self, f):
        fn = f[1]
        how = self.plan.pop(fn, None)
        if how == "silent":
            return None
        if how == "exception":
            return rtu([SLAVE, fn | 0x80, 2])
        if fn == 3:
            n = f[4] << 8 | f[5]
            a = rtu([SLAVE, 3, 2 * n] + [0, 0x64] + [0, 0] * (n - 2) + [0, 0xC8])
        elif fn == 4:
            a = rtu([SLAVE, 4, 4, 0, 0, 1, 0x2C])
        elif fn == 2:
            a = rtu([SLAVE, 2, 1, 0x01])
        elif fn == 5:
            a = bytes(f)
        else:
            a = rtu([SLAVE, fn | 0x80, 1])
        if how == "badcrc":
            a = a[:-1] + bytes([a[-1] ^ 0x5A])
        return a

    def received(self):
        while len(self.buf) >= 8:
            f, self.buf = self.buf[:8], self.buf[8:]
            if f[0] != SLAVE or crc16(f[:6]) != f[6:]:
                self.buf = b""
                break
            with self.lock:
                self.requests.append((time.monotonic(), f))
            a = self._answer(f)
            if a:
                os.write(self.fd, a)

    def seen(self, fn=None):
        with self.lock:
            return [(ts, f) for ts, f in self.requests if fn is None or f[1] == fn]


def comm_fault_lines(t):
    """The event log's lines of the channel fault event ("串口1通信异常"), in order."""
    try:
        with open(t.path("/app/data/log_soe.txt"), "rb") as f:
            text = f.read().replace(b"\x00", b"").decode("gbk", errors="replace")
    except OSError:
        return []
    return [line for line in text.split("\r\n") if "串口1通信异常" in line]


def wait(pred, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pred():
            return True
        time.sleep(0.05)
    return False


class ModbusMasterTest(unittest.TestCase):
    def start(self, t):
        t.start()
        self.assertTrue(t.out.wait_for("主循环启动...", 30), t.out.text()[-2000:])
        self.assertTrue(t.out.wait_for("modbus_init(channel=0):", 10), t.out.text()[-2000:])

    def test_pymodbus_slave_values_inputs_commands_and_pause(self):
        with Terminal() as t:
            # Answers are awaited 2 s: the line crosses two socat relays, this test's
            # recording hop and the Python slave, which under ThreadSanitizer and a
            # loaded machine can take longer than the default second.
            Setup(t, "retrytime=2\r\n")
            hop = Hop(t)
            slave = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "modbus_slave.py"),
                                      hop.slave_pty, str(SLAVE)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            master = None
            try:
                self.assertEqual(slave.stdout.readline().strip(), b"ready")
                self.start(t)
                reqs = {"03 03 01 00 00 06 C5 D6", "03 04 00 00 00 02 70 29", "03 02 00 00 00 08 78 2E"}
                self.assertTrue(wait(lambda: reqs <= {f.hex(" ").upper() for _, f in hop.frames("t")}, 15),
                                [f.hex() for _, f in hop.frames(None)][-10:])
                self.assertTrue(wait(lambda: len(hop.frames("s")) >= 6, 10), t.out.text()[-2000:])
                self.assertIn("chnl=0 addr=3 sendaddr=3 di=0100 cmd=3 num=6 type=2 bitbytes=2 readbit=0",
                              t.out.text())

                master = Master(t.port_104, Pcap(t.path("/tmp/master.pcap")))
                self.assertIsNotNone(start_data_transfer(master))
                v = interrogate(master)
                self.assertIn(0x4010, v, sorted((hex(a), x) for a, x in v.items()))
                self.assertAlmostEqual(v[0x4010][1], 100 * 6553 / 65536, places=4)
                self.assertAlmostEqual(v[0x4011][1], 200 * 6553 / 65536, places=4)
                self.assertEqual(v[0x000D][1] & 1, 1, v)   # input 0 set
                self.assertEqual(v[0x000E][1] & 1, 0, v)
                self.assertEqual(v[0x000F][1] & 1, 1, v)   # input 2 clear, its row inverted
                self.assertAlmostEqual(counters(master)[0x6404], 300, places=3)

                # Input 2 set after the first answers: one event, inverted, as the interrogation says.
                self.assertIsNone(master.expect(lambda x: kind(x) == "I" and x[6] == 30, 0.5))
                slave.send_signal(signal.SIGUSR1)
                ev = master.expect(lambda x: kind(x) == "I" and x[6] == 30, 10)
                self.assertIsNotNone(ev, t.out.text()[-2000:])
                self.assertEqual((ioa(ev), ev[8], ev[15] & 1), (0x000F, 3, 0))
                self.assertEqual(interrogate(master)[0x000F][1] & 1, 0)

                # Select and execute on coil 0x10: on, then off.
                for sel, exe, line in ((0x81, 0x01, "03 05 00 10 FF 00 8C 1D"), (0x80, 0x00, "03 05 00 10 00 00 CD ED")):
                    command(master, 0x6020, sel)
                    self.assertEqual(answers(master, 0x6020, 1), [7], t.out.text()[-2000:])
                    command(master, 0x6020, exe)
                    self.assertEqual(answers(master, 0x6020, 2), [7, 10], t.out.text()[-2000:])
                    self.assertIn(line, [f.hex(" ").upper() for _, f in hop.frames("t")])
                self.assertTrue(t.out.wait_for("级联遥控上行:(ch=67,cp_s=0010,cp_m=6020,ti=2d,cot=0a,v=00)", 5))

                # The slave stops answering: requests 2 s apart (the answer time-out),
                # the channel fault after three of them, then its end.
                slave.send_signal(signal.SIGSTOP)
                t0 = time.monotonic()
                self.assertTrue(wait(lambda: comm_fault_lines(t), 15), t.out.text()[-2000:])
                self.assertTrue(comm_fault_lines(t)[0].endswith("串口1通信异常"), comm_fault_lines(t))
                self.assertGreaterEqual(time.monotonic() - t0, 5.0)
                paused = [ts for ts, _ in hop.frames("t") if ts > t0 + 0.2]
                self.assertGreaterEqual(len(paused), 2)
                gaps = [b - a for a, b in zip(paused, paused[1:])]
                # 2 s apart (a pass is 0.1 s; the line's delays vary on a loaded machine)
                self.assertGreaterEqual(min(gaps), 1.7, gaps)
                slave.send_signal(signal.SIGCONT)
                self.assertTrue(wait(lambda: len(comm_fault_lines(t)) >= 2, 10), comm_fault_lines(t))
                self.assertFalse(comm_fault_lines(t)[1].endswith("串口1通信异常"), comm_fault_lines(t))
            finally:
                if master:
                    master.close()
                if slave.poll() is None:
                    slave.send_signal(signal.SIGCONT)
                    slave.kill()
                slave.wait()
                hop.close()
            if shutil.which("tshark"):
                cap = t.path("/tmp/modbus.pcap")
                hop.write_capture(cap)
                rc, bad, seen = tshark_report(cap, terminal_only=False)
                self.assertEqual(rc, 0, bad)
                self.assertEqual(bad, "")
                self.assertGreater(seen, 10)

    def test_scripted_slave_faults_and_refused_commands(self):
        with Terminal() as t:
            # An answer time-out of 3 s: a loaded test machine never makes a slow echo a silence.
            Setup(t, "retrytime=3\r\n")
            hop = Hop(t)
            slave = ScriptedSlave(hop.slave_pty)
            slave.start()
            master = None
            try:
                self.start(t)
                self.assertTrue(wait(lambda: len(slave.seen(3)) >= 1, 15), t.out.text()[-2000:])
                master = Master(t.port_104, Pcap(t.path("/tmp/master.pcap")))
                self.assertIsNotNone(start_data_transfer(master))
                good = interrogate(master)[0x4010][1]

                # A bad CRC: its message, the values kept, the request again after the time-out.
                n = len(slave.seen(3))
                slave.plan[3] = "badcrc"
                self.assertTrue(t.out.wait_for("modbus 接收报文crc校验错误 !", 10), t.out.text()[-2000:])
                self.assertEqual(interrogate(master)[0x4010][1], good)
                # An exception answer (0x83): the next request waits the time-out.
                self.assertTrue(wait(lambda: len(slave.seen(3)) > n + 1, 10))
                m = len(slave.seen(3))
                slave.plan[3] = "exception"
                self.assertTrue(wait(lambda: len(slave.seen(3)) > m, 10))
                ex_ts = slave.seen(3)[m][0]
                self.assertTrue(wait(lambda: [ts for ts, _ in slave.seen() if ts > ex_ts], 5))
                later = [ts for ts, _ in slave.seen() if ts > ex_ts]
                # (the line's delays vary on a loaded machine; a pass is 0.1 s)
                self.assertGreaterEqual(later[0] - ex_ts, 2.0)

                # A select stays local: confirmed, no write on the line.
                writes = len(slave.seen(5))
                command(master, 0x6020, 0x81)
                self.assertEqual(answers(master, 0x6020, 1), [7], t.out.text()[-2000:])
                time.sleep(0.5)
                self.assertEqual(len(slave.seen(5)), writes)
                # A second select within the select time: refused, the first selection cleared.
                command(master, 0x6021, 0x81)
                self.assertEqual(answers(master, 0x6021, 1), [0x47])
                command(master, 0x6020, 0x01)
                self.assertEqual(answers(master, 0x6020, 1), [0x47])
                self.assertEqual(len(slave.seen(5)), writes)
                # A cancel without a selection: refused.
                command(master, 0x6020, 0x81, cot=8)
                self.assertEqual(answers(master, 0x6020, 1), [0x49])

                # An exception answer to the write, then silence: 71, and the next select is accepted.
                for how in ("exception", "silent"):
                    command(master, 0x6020, 0x81)
                    self.assertEqual(answers(master, 0x6020, 1), [7], how + t.out.text()[-3000:])
                    writes = len(slave.seen(5))
                    slave.plan[5] = how
                    command(master, 0x6020, 0x01)
                    self.assertTrue(wait(lambda: len(slave.seen(5)) > writes, 5), how + t.out.text()[-3000:])
                    self.assertEqual(slave.seen(5)[-1][1], bytes.fromhex("03050010FF008C1D"))
                    self.assertEqual(answers(master, 0x6020, 1), [0x47], how + t.out.text()[-3000:])
                command(master, 0x6020, 0x81)
                self.assertEqual(answers(master, 0x6020, 1), [7])
                command(master, 0x6020, 0x01)
                self.assertEqual(answers(master, 0x6020, 2), [7, 10], line_tail(hop) + t.out.text()[-3000:])
            finally:
                if master:
                    master.close()
                slave.stop = True
                hop.close()
            if shutil.which("tshark"):
                cap = t.path("/tmp/modbus.pcap")
                hop.write_capture(cap)
                rc, bad, seen = tshark_report(cap, terminal_only=True)
                self.assertEqual(rc, 0, bad)
                self.assertEqual(bad, "")
                self.assertGreater(seen, 10)
                # The check itself finds the slave's deliberate bad CRC.
                rc, bad, _ = tshark_report(cap, terminal_only=False)
                self.assertEqual(len(bad.splitlines()), 1, bad)


if __name__ == "__main__":
    unittest.main()
