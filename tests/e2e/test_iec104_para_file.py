"""Two master stations (A on network set 1 at 127.0.0.1, B on set 2 at
127.0.0.2, same port) against `make run`'s programs on a fresh root: settings
read and written by parameter id (types 202/203 and 48/102), setting areas
(200/201), the private file service (210: directories, reads, writes), the
standard file transfer of a recording (122-126) and the program update (211),
with the refusals that must leave settings, program and the other master
unchanged. The frames are built here from the telegram layouts, not from the
terminal's code; every frame is decoded by tshark's IEC 104 dissector."""
import os
import shutil
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import commission, private_root, start_run_104  # noqa: E402
from iec104_master import Master, Pcap, free_port, start_data_transfer, ti_of, tshark_problems  # noqa: E402
from program_files import IEC_WRITE_MAX, crc16, not_programs, relay, with_trailer  # noqa: E402

CA = 1
I1_ID, T1_ID, STRAP_ID, RO_ID, HARM_ID = 0x5001, 0x5003, 0x5004, 0x5005, 0x5006
UNMAPPED = 0x5002
# Rows of the default menu file: public settings, line settings, equipment
# parameters, internal settings, in table order.
TABLE_ORDER = {"pub": 0, "line": 41, "para": 41 + 165, "cst": 41 + 165 + 127}
MAPPING = {("line", 17): (I1_ID, 0), ("line", 18): (T1_ID, 0), ("line", 141): (STRAP_ID, 0),
           ("pub", 15): (RO_ID, 1), ("cst", 17): (HARM_ID, 0)}


def head(ti, vsq, cot):
    return bytes([ti, vsq, cot, 0]) + struct.pack("<H", CA)


def ioa3(a):
    return struct.pack("<I", a)[:3]


def is_ti(ti):
    return lambda f: ti_of(f) == ti


def cp56_zero():
    return bytes(7)


class Iec104ParaFileTest(unittest.TestCase):
    @classmethod
    def start(cls):
        cls.script = start_run_104(cls.root, cls.port)
        cls.out = cls.script.out

    @classmethod
    def stop(cls):
        cls.script.stop()

    @classmethod
    def setUpClass(cls):
        cls.root = private_root("para")
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        cls.port = free_port()
        cls.script = None
        # Commissioning: stage I, the recorder, network set 2 serving 127.0.0.2
        # on the same port, the remote-control time-out (preset window) 10 s,
        # remote program updates allowed by the installer.
        commission(cls.root, "E10=10", "E15=%d" % cls.port, "U=1")
        # The default menu file, written by a first start, mapped to our ids.
        cls.start()
        menu = os.path.join(cls.root, "app/data/lcd_menu.csv")
        deadline = time.monotonic() + 20
        while not os.path.exists(menu) and time.monotonic() < deadline:
            time.sleep(0.2)
        cls.stop()
        lines = open(menu, "rb").read().split(b"\r\n")
        sets = [i for i, l in enumerate(lines) if l.startswith(b"SET,")]
        for i in sets:
            f = lines[i].split(b",")
            f[5], f[6] = b"0x0", b"0"
            lines[i] = b",".join(f)
        for (table, row), (pid, ro) in MAPPING.items():
            i = sets[TABLE_ORDER[table] + row]
            f = lines[i].split(b",")
            f[5], f[6] = b"0x%x" % pid, b"%d" % ro
            lines[i] = b",".join(f)
        with open(menu, "wb") as fh:
            fh.write(b"\r\n".join(lines))
        # A recording pair and a link out of the recordings' directory.
        cls.comtrade = os.path.join(cls.root, "app/COMTRADE")
        os.makedirs(cls.comtrade, exist_ok=True)
        cls.bay = "BAY01_0001_20261219_101500_123"
        cls.cfg = bytes((i * 7 + 3) & 0xFF for i in range(450))
        cls.dat = bytes((i * 13 + 1) & 0xFF for i in range(903))
        open(os.path.join(cls.comtrade, cls.bay + ".cfg"), "wb").write(cls.cfg)
        open(os.path.join(cls.comtrade, cls.bay + ".dat"), "wb").write(cls.dat)
        os.symlink(os.path.join(cls.root, "app/data/e2prom.bin"), os.path.join(cls.comtrade, "link.cfg"))
        cls.start()
        cls.cap = os.path.join(cls.root, "para.pcap")
        cls.pcap = Pcap(cls.cap)
        cls.a = cls.connect("127.0.0.1")

    @classmethod
    def connect(cls, host):
        m = Master(cls.port, cls.pcap, host=host)
        assert start_data_transfer(m) is not None
        return m

    @classmethod
    def tearDownClass(cls):
        if cls.script is not None:
            cls.stop()

    # ---- helpers ---------------------------------------------------------------
    def ask(self, m, asdu_bytes, ti, timeout=3.0):
        m.send_i(asdu_bytes)
        f = m.expect(is_ti(ti), timeout)
        self.assertIsNotNone(f, "no answer of type %d\n%s" % (ti, self.out.text()[-3000:]))
        return f

    def read_all(self, m, section=0):
        m.send_i(head(202, 0, 6) + struct.pack("<H", section))
        frames = []
        while True:
            f = m.expect(is_ti(202), 5)
            self.assertIsNotNone(f)
            frames.append(f)
            if f[14] == 0:
                return frames

    def entries(self, f):
        out, pos = [], 15
        for _ in range(f[7] & 0x7F):
            a = f[pos] | f[pos + 1] << 8 | f[pos + 2] << 16
            tag, n = f[pos + 3], f[pos + 4]
            out.append((a, tag, f[pos + 5:pos + 5 + n]))
            pos += 5 + n
        self.assertEqual(pos, len(f))
        return out

    def value(self, m, pid, section=0):
        f = self.ask(m, head(202, 1, 6) + struct.pack("<H", section) + ioa3(pid), 202)
        e = self.entries(f)
        self.assertEqual(len(e), 1)
        return struct.unpack("<f", e[0][2])[0]

    def preset_203(self, m, section, items, cot=6):
        body = b"".join(ioa3(a) + bytes([38, 4]) + struct.pack("<f", v) for a, v in items)
        return self.ask(m, head(203, len(items), cot) + struct.pack("<H", section) + bytes([0x80]) + body, 203)[8]

    def solidify_203(self, m, section):
        return self.ask(m, head(203, 0, 6) + struct.pack("<H", section) + bytes([0]), 203)[8]

    def cancel_203(self, m, section):
        return self.ask(m, head(203, 0, 8) + struct.pack("<H", section) + bytes([0x40]), 203)[8]

    def ti48(self, m, pid, v, qos, cot=6):
        f = self.ask(m, head(48, 1, cot) + ioa3(pid) + struct.pack("<f", v) + bytes([qos]), 48)
        return f[8]

    def file_req(self, m, op, body, cot=6):
        m.send_i(head(210, 1, cot) + ioa3(0) + bytes([2, op]) + body)

    def file_ans(self, m, op, timeout=5):
        f = m.expect(lambda x: ti_of(x) == 210 and x[16] == op, timeout)
        self.assertIsNotNone(f, "no file answer op %d\n%s" % (op, self.out.text()[-3000:]))
        return f

    def listdir(self, m, name):
        nb = name.encode()
        self.file_req(m, 1, struct.pack("<I", 7) + bytes([len(nb)]) + nb + bytes([0]) + cp56_zero() + cp56_zero())
        replies = []
        while True:
            f = self.file_ans(m, 2)
            replies.append(f)
            if f[17] != 0 or f[22] == 0:  # result, follow-up
                return replies

    def update(self, m, q, cot=6):
        return self.ask(m, head(211, 1, cot) + ioa3(0) + bytes([q]), 211)[8]

    def write_file(self, m, name, data, fid=5, segs=None, declared=None):
        nb = name.encode()
        size = len(data) if declared is None else declared
        self.file_req(m, 7, bytes([len(nb)]) + nb + struct.pack("<II", fid, size))
        f = self.file_ans(m, 8)
        if f[17] != 0:
            return f[17], None
        # Segments of 200 bytes: a write segment travels in one frame.
        segs = segs or [(o, min(200, len(data) - o)) for o in range(0, len(data), 200)] or [(0, 0)]
        last = None
        for k, (off, n) in enumerate(segs):
            part = data[off:off + n]
            follow = 1 if k + 1 < len(segs) else 0
            self.file_req(m, 9, struct.pack("<II", fid, off) + bytes([follow]) + part + bytes([sum(part) & 0xFF]))
        last = self.file_ans(m, 10)
        return 0, last[25]

    def logs(self):
        text = ""
        for name in ("log_soe.txt", "log_operate.txt"):
            try:
                text += open(os.path.join(self.root, "app/data", name), "rb").read().decode("gbk", "replace")
            except OSError:
                pass
        return text

    def since(self, mark, needle=None, timeout=5.0):
        """Console text after `mark`; with `needle`, waits until it appears there."""
        deadline = time.monotonic() + timeout
        while needle is not None and needle not in self.out.text()[mark:] and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.out.text()[mark:]

    # ---- scenarios --------------------------------------------------------------
    def test_1_read_settings(self):
        frames = self.read_all(self.a)
        ids = [a for f in frames for (a, _, _) in self.entries(f)]
        self.assertEqual(ids[:14], list(range(0x8001, 0x800F)))
        self.assertEqual(sorted(ids[14:]), sorted(v[0] for v in MAPPING.values()))
        for f in frames:
            self.assertEqual(f[8], 7)
            self.assertLessEqual(f[1], 253)
        self.assertEqual([f[14] for f in frames], [1] * (len(frames) - 1) + [0])
        self.assertAlmostEqual(self.value(self.a, I1_ID), 5.0, places=4)
        # Single values (TI 102): a mapped float, the spare point, a low address.
        f = self.ask(self.a, head(102, 1, 6) + ioa3(T1_ID) + bytes(4), 102)
        self.assertEqual((f[8], round(struct.unpack("<f", f[15:19])[0], 4)), (7, 0.1))
        f = self.ask(self.a, head(102, 1, 6) + ioa3(UNMAPPED) + bytes(4), 102)
        self.assertEqual((f[8], struct.unpack("<f", f[15:19])[0]), (7, 0.0))
        f = self.ask(self.a, head(102, 1, 6) + ioa3(0x5000) + bytes(4), 102)
        self.assertEqual(f[8], 71)

    def test_2_write_203_and_48(self):
        a = self.a
        self.assertEqual(self.preset_203(a, 0, [(I1_ID, 6.5)]), 7)
        self.assertAlmostEqual(self.value(a, I1_ID), 5.0, places=4, msg="a preset changes nothing")
        self.assertEqual(self.solidify_203(a, 0), 7)
        self.assertAlmostEqual(self.value(a, I1_ID), 6.5, places=4)
        self.assertEqual(self.ti48(a, T1_ID, 0.3, 0x80), 7)
        self.assertEqual(self.ti48(a, T1_ID, 0.3, 0x00), 7)
        self.assertAlmostEqual(self.value(a, T1_ID), 0.3, places=4)
        deadline = time.monotonic() + 5
        while "定值整定成功" not in self.logs() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertIn("定值整定成功", self.logs(), "event 1243")

    def test_3_refusals(self):
        a = self.a
        # Preset, cancel (8 -> 9), solidify: refused.
        self.assertEqual(self.ti48(a, T1_ID, 0.7, 0x80), 7)
        self.assertEqual(self.ti48(a, T1_ID, 0.7, 0x80, cot=8), 9)
        self.assertEqual(self.ti48(a, T1_ID, 0.7, 0x00), 71)
        self.assertEqual(self.preset_203(a, 0, [(I1_ID, 9.0)]), 7)
        self.assertEqual(self.cancel_203(a, 0), 9)
        self.assertEqual(self.solidify_203(a, 0), 71)
        # 11 s late (window 10 s).
        mark = len(self.out.text())
        self.assertEqual(self.ti48(a, T1_ID, 0.8, 0x80), 7)
        time.sleep(11)
        self.assertEqual(self.ti48(a, T1_ID, 0.8, 0x00), 71)
        self.assertIn("预置->固化过程时间超时..", self.since(mark, "预置->固化过程时间超时.."))
        self.assertAlmostEqual(self.value(a, T1_ID), 0.3, places=4)
        # A read-only row, an out-of-range value, past 200 addresses, a low address.
        self.assertEqual(self.preset_203(a, 0, [(RO_ID, 100.0)]), 71)
        self.assertEqual(self.ti48(a, RO_ID, 100.0, 0x80), 71)
        self.assertEqual(self.preset_203(a, 0, [(I1_ID, 1000.0)]), 71)
        self.assertEqual(self.ti48(a, 0x4001, 1.0, 0x80), 71)
        for k in range(10):
            self.assertEqual(self.preset_203(a, 0, [(0x5200 + 20 * k + i, 1.0) for i in range(20)]), 7)
        self.assertEqual(self.preset_203(a, 0, [(0x5200, 2.0)]), 7, "an address already held")
        self.assertEqual(self.preset_203(a, 0, [(0x5100, 1.0)]), 71, "the 201st address")
        self.assertEqual(self.cancel_203(a, 0), 9)
        self.assertAlmostEqual(self.value(a, I1_ID), 6.5, places=4)

    def test_4_second_master(self):
        a = self.a
        b = self.connect("127.0.0.2")
        try:
            self.assertEqual(self.preset_203(a, 1, [(I1_ID, 7.25)]), 7)
            self.assertEqual(self.cancel_203(b, 0), 9)
            self.assertEqual(self.preset_203(b, 0, [(I1_ID, 8.0)]), 7)
            self.assertEqual(self.solidify_203(a, 1), 7)
            self.assertAlmostEqual(self.value(a, I1_ID, 1), 7.25, places=4, msg="section 1 holds A's value")
            self.assertAlmostEqual(self.value(a, I1_ID, 0), 6.5, places=4, msg="section 0 untouched")
            self.assertEqual(self.cancel_203(b, 0), 9)
        finally:
            b.close()

    def test_5_areas(self):
        a = self.a
        f = self.ask(a, head(201, 1, 6) + ioa3(0), 201)
        self.assertEqual((f[8], f[1] - 4, struct.unpack("<HHH", f[15:21])), (7, 15, (0, 0, 4)))
        self.assertEqual(self.ask(a, head(200, 1, 6) + ioa3(0) + struct.pack("<H", 1), 200)[8], 7)
        f = self.ask(a, head(201, 1, 6) + ioa3(0), 201)
        self.assertEqual(struct.unpack("<H", f[15:17])[0], 1)
        self.assertAlmostEqual(self.value(a, I1_ID, 1), 7.25, places=4)
        self.assertEqual(self.ask(a, head(200, 1, 6) + ioa3(0) + struct.pack("<H", 1), 200)[8], 71)
        self.assertEqual(self.ask(a, head(200, 1, 6) + ioa3(0) + struct.pack("<H", 5), 200)[8], 71)
        self.assertEqual(self.ask(a, head(200, 1, 6) + ioa3(0) + struct.pack("<H", 0), 200)[8], 7)

    def test_5b_strap_off(self):
        a = self.a
        body = ioa3(STRAP_ID) + bytes([1, 1, 0])
        self.assertEqual(self.ask(a, head(203, 1, 6) + struct.pack("<H", 0) + bytes([0x80]) + body, 203)[8], 7)
        self.assertEqual(self.solidify_203(a, 0), 7, "the strap itself goes off")
        mark = len(self.out.text())
        self.assertEqual(self.preset_203(a, 0, [(I1_ID, 9.5)]), 7)
        self.assertEqual(self.solidify_203(a, 0), 71)
        self.assertIn("远方修改定值未投入!", self.since(mark, "远方修改定值未投入!"))
        self.assertEqual(self.ti48(a, T1_ID, 0.9, 0x80), 7)
        self.assertEqual(self.ti48(a, T1_ID, 0.9, 0x00), 71)
        self.assertEqual(self.ask(a, head(200, 1, 6) + ioa3(0) + struct.pack("<H", 2), 200)[8], 71)
        self.assertAlmostEqual(self.value(a, I1_ID), 6.5, places=4)
        self.assertAlmostEqual(self.value(a, T1_ID), 0.3, places=4)

    def test_6_directories_and_reads(self):
        a = self.a
        replies = self.listdir(a, "COMTRADE")
        names = {}
        for f in replies:
            self.assertEqual((f[8], f[17]), (5, 0))
            pos, first = 24, 24
            for _ in range(f[23]):
                n = f[pos]
                name = bytes(f[pos + 1:pos + 1 + n]).decode()
                size = struct.unpack("<I", f[pos + 2 + n:pos + 6 + n])[0]
                names[name] = size
                pos += 1 + n + 1 + 4 + 7
            self.assertLessEqual(pos - first, 160 + 1 + 63 + 12)
        self.assertEqual(names.get(self.bay + ".cfg"), 450)
        self.assertEqual(names.get(self.bay + ".dat"), 903)
        for bad in ("data", "HISTORY/../data", "", "x" * 64):
            r = self.listdir(a, bad)
            self.assertEqual((r[0][17], r[0][22], r[0][23]), (1, 0, 0), bad)
        # A link in the recordings' directory to the settings file: refused.
        self.listdir(a, "COMTRADE")
        nb = b"link.cfg"
        self.file_req(a, 3, bytes([len(nb)]) + nb)
        self.assertEqual(self.file_ans(a, 4)[17], 1)
        # A recording read in 220-byte segments, byte-exact.
        for ext, want in ((".cfg", self.cfg), (".dat", self.dat)):
            nb = (self.bay + ext).encode()
            self.file_req(a, 3, bytes([len(nb)]) + nb)
            f = self.file_ans(a, 4)
            self.assertEqual((f[8], f[17]), (7, 0))
            got = b""
            while True:
                f = self.file_ans(a, 5)
                off = struct.unpack("<I", f[21:25])[0]
                data = f[26:-1]
                self.assertEqual(off, len(got))
                self.assertLessEqual(len(data), 220)
                self.assertEqual(f[-1], sum(data) & 0xFF)
                got += data
                if f[25] == 0:
                    break
            self.assertEqual(got, want)

    def test_7_standard_file_transfer(self):
        a = self.a
        f = self.ask(a, head(122, 1, 5) + ioa3(0x680A) + bytes(4), 126)
        self.assertEqual(f[7] & 0x7F, 1)
        nof = struct.unpack("<H", f[15:17])[0]
        f = self.ask(a, head(122, 1, 13) + ioa3(0x680A) + struct.pack("<H", nof) + bytes([0, 1]), 120)
        self.assertEqual(f[20], 0)
        a.send_i(head(122, 1, 13) + ioa3(0x680A) + struct.pack("<H", nof) + bytes([0, 2]))
        file_sum = 0
        for nos, want in ((1, self.cfg), (2, self.dat)):
            f = a.expect(is_ti(121), 5)
            self.assertIsNotNone(f)
            self.assertEqual((f[17], f[21]), (nos, 0))
            a.send_i(head(122, 1, 13) + ioa3(0x680A) + struct.pack("<H", nof) + bytes([nos, 6]))
            got = b""
            while True:
                f = a.expect(lambda x: ti_of(x) in (125, 123), 5)
                self.assertIsNotNone(f)
                if f[6] == 123:
                    self.assertEqual((f[18], f[19]), (3, sum(want) & 0xFF))
                    break
                self.assertLessEqual(f[18], 200)
                got += f[19:]
            self.assertEqual(got, want)
            file_sum = (file_sum + sum(want)) & 0xFF
            a.send_i(head(124, 1, 13) + ioa3(0x680A) + struct.pack("<H", nof) + bytes([nos, 3]))
        f = a.expect(is_ti(123), 5)
        self.assertEqual((f[18], f[19]), (1, file_sum))

    def test_8_file_writes(self):
        a = self.a
        data = bytes((i * 31 + 7) & 0xFF for i in range(600))
        self.assertEqual(self.write_file(a, "plenwick", data)[0], 2, "no update session")
        self.assertEqual(self.update(a, 0x80), 7)
        self.assertEqual(self.write_file(a, "plenwick", data, segs=[(0, 200), (200, 200), (400, 200)]), (0, 0))
        self.assertEqual(open(os.path.join(self.root, "tmp/plenwick"), "rb").read(), data)
        self.assertEqual(self.write_file(a, "app", data)[0], 2)
        self.assertEqual(self.write_file(a, "plenwick", data, declared=0x200000)[0], 3)
        self.assertEqual(self.write_file(a, "plenwick", data, segs=[(0, 200), (300, 200)])[1], 1, "gap")
        # A wrong checksum and a wrong id.
        nb = b"plenwick"
        for fid, bad_sum, want in ((5, 1, 1), (6, 0, 4)):
            self.file_req(a, 7, bytes([len(nb)]) + nb + struct.pack("<II", 5, 10))
            self.assertEqual(self.file_ans(a, 8)[17], 0)
            part = data[:10]
            self.file_req(a, 9, struct.pack("<II", fid, 0) + bytes([0]) + part + bytes([(sum(part) + bad_sum) & 0xFF]))
            self.assertEqual(self.file_ans(a, 10)[25], want)
        self.assertEqual(self.update(a, 0x00, cot=8), 9)

    def program(self, good_crc=True, low_first=False):
        """The build's small program (it becomes the build's plenwick) with its
        trailer, high byte first; zero bytes after the program, where they
        change nothing, keep the two check bytes different (else the
        byte-swapped "bad" file would be the good one)."""
        b = relay()
        while True:
            c = crc16(b)
            hi, lo = c >> 8, c & 0xFF
            if hi != lo:
                break
            b += b"\0"
        trailer = bytes([lo, hi]) if low_first else bytes([hi, lo])
        if not good_crc:
            trailer = bytes([hi ^ 0x55, lo])
        return b + trailer

    def test_9_update(self):
        a = self.a
        prog_path = os.path.join(self.root, "app/plenwick")
        before = open(prog_path, "rb").read()
        self.assertLess(len(self.program()), IEC_WRITE_MAX)
        # Wrong checksums, and files with a right one that are no program of
        # this machine: refused as a failed checksum is, the program as it was.
        bads = [("a wrong checksum", self.program(good_crc=False), None),
                ("the checksum low byte first", self.program(low_first=True), None)]
        bads += [(what, with_trailer(body), "/app/plenwick程序升级被拒绝(104规约):") for what, body in not_programs()]
        for what, bad, refusal in bads:
            mark = len(self.out.text())
            self.assertEqual(self.update(a, 0x80), 7, what)
            self.assertEqual(self.write_file(a, "plenwick", bad), (0, 0), what)
            self.assertEqual(self.update(a, 0x00), 71, what)
            # The finish's last line: what it said before is all in by then, and
            # nothing of this file's refusal spills past the next mark.
            said = self.since(mark, "\r\n升级失败\r\n")
            self.assertIn("\r\n升级失败\r\n", said, what)
            if refusal:
                self.assertIn(refusal, said, what)
            self.assertEqual(open(prog_path, "rb").read(), before, what)
            self.assertFalse(os.path.exists(prog_path + "_1"), what)
        deadline = time.monotonic() + 5
        while self.logs().count("程序升级被拒绝(104规约):") < 4 and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.logs().count("程序升级被拒绝(104规约):"), 4, "each refusal in the operation log")
        # B may not finish A's session.
        good = self.program()
        self.assertEqual(self.update(a, 0x80), 7)
        self.assertEqual(self.write_file(a, "plenwick", good), (0, 0))
        b = self.connect("127.0.0.2")
        try:
            self.assertEqual(self.update(b, 0x00), 71)
            self.assertEqual(self.write_file(b, "plenwick", good)[0], 2)
        finally:
            b.close()
        self.assertEqual(open(prog_path, "rb").read(), before)
        self.assertNotIn("reboot code", self.out.text())
        # The correct file: installed, the old program kept, restart with code 2.
        mark = len(self.out.text())
        self.assertEqual(self.update(a, 0x00), 7)
        self.assertEqual(open(prog_path, "rb").read(), good)
        self.assertEqual(open(prog_path + "_1", "rb").read(), before)
        self.assertTrue(self.out.wait_for("104远程升级，装置复位", 6), self.since(mark))
        self.assertTrue(self.out.wait_for("reboot code: 2", 3))
        self.assertTrue(self.out.wait_for("run: the terminal asked for a restart", 30), self.since(mark)[-6000:])
        self.a.close()
        # The restart runs the new program: it becomes the build's terminal again.
        self.assertTrue(self.out.wait_for("plenwick_relay:", 40), self.since(mark)[-3000:])
        self.assertTrue(self.out.wait_for("104 server[net=0] listen", 40))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            time.sleep(1)
            try:
                self.__class__.a = self.connect("127.0.0.1")
                break
            except (OSError, AssertionError):
                continue
        # Settings kept across the restart.
        self.assertAlmostEqual(self.value(self.a, I1_ID, 0), 6.5, places=4)
        self.assertAlmostEqual(self.value(self.a, T1_ID, 0), 0.3, places=4)

    def test_zz_tshark(self):
        self.pcap.close()
        _, seen = tshark_problems(self.cap, self.port)
        self.assertGreater(seen, 50)
        # Type 48 carries a 4-byte float in this profile, where the standard's
        # normalised set-point has two bytes: the dissector cannot read those.
        bad = subprocess.run(
            ["tshark", "-n", "-r", self.cap, "-d", "tcp.port==%d,iec60870_104" % self.port, "-Y",
             "tcp.srcport==%d && (_ws.malformed || _ws.expert.severity >= 0x00600000) && !(iec60870_asdu.typeid == 48)"
             % self.port], capture_output=True, text=True, check=True).stdout.strip()
        self.maxDiff = None
        self.assertEqual(bad, "")


if __name__ == "__main__":
    unittest.main()
