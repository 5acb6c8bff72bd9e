"""Chip security ("加密功能" = 2) against `make run`'s programs on a fresh root:
the chip stand-in holds the keys, the masters and the tool use their own keys
made with openssl. A gateway and a master authenticate, the master
interrogates and commands switch 1 encrypted and signed, replays and wrong
frames are refused with their error frames, a second master on network set 2
authenticates after the first and both interrogate and command at once, and a
maintenance tool authenticates with its certificate and reads the device's
public key."""
import hashlib
import os
import shutil
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import iec104_master  # noqa: E402
from e2e_support import commission, private_root, start_run_104  # noqa: E402
from iec104_master import free_port  # noqa: E402
from program_files import crc16, small_program  # noqa: E402
from sec_master import (KeySet, SecMaster, asdu, error_frame, local_time6, mgmt, msg_body, pack,  # noqa: E402
                        pub64, sm2_sign, sm4, iv_of)

GI = asdu(100, 6, 0, [20])


def ti_of(m):
    return m[6] if len(m) > 8 and (m[2] & 1) == 0 else None


def cot_of(m):
    return m[8]


def elements(f):
    """(ioa, value byte) of each element of a point or event frame."""
    return [(a, e[0]) for a, e in iec104_master.elements(f)] if f[6] in (1, 3, 30, 31) else []


class SecIec104Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = private_root("sec")
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        cls.port = free_port()
        # The key set the chip is provisioned with (run.sh provisions this
        # directory instead of making its demo set): two masters (key indices 1
        # and 2), a gateway (3), the SM4 keys, the tool CA and a tool certificate.
        ks = cls.keys = KeySet(os.path.join(cls.root, "esam-demo"))
        ks.sm2_key("master.key", "peer_1.pub.pem")
        ks.sm2_key("master2.key", "peer_2.pub.pem")
        ks.sm2_key("gateway.key", "peer_3.pub.pem")
        cls.sm4_master = ks.sm4_key("sm4_master.key")
        cls.sm4_tool = ks.sm4_key("sm4_tool.key")
        cls.tool_der = ks.tool_ca_and_cert()
        # Settings as make run commissions a fresh root, with chip security on.
        commission(cls.root, "C30=2")
        cls.t0 = time.monotonic()
        cls.script = start_run_104(cls.root, cls.port)
        cls.addClassCleanup(cls.script.stop)
        cls.out = cls.script.out
        cls.device_pub = os.path.join(cls.root, "esam", "device.pub.pem")

    def connect(self, host="127.0.0.1"):
        return SecMaster(self.port, self.keys, self.sm4_master, host=host)

    def authenticate(self, m, key="master.key", index=1, chn=11):
        mark = len(self.out.text())
        self.assertEqual(m.gateway(self.keys.p("gateway.key"), 3, self.device_pub), b"\x90\x00")
        self.assertTrue(self.out.wait_for("通道%d网关认证通过." % chn, 5))
        self.assertEqual(m.master(self.keys.p(key), index, self.device_pub), b"\x90\x00")
        end = time.monotonic() + 5
        while "通道%d主站认证通过." % chn not in self.out.text()[mark:] and time.monotonic() < end:
            time.sleep(0.05)
        self.assertIn("通道%d主站认证通过." % chn, self.out.text()[mark:])

    def startdt(self, m):
        m.send(m.wrap_plain(bytes([0x68, 4, 0x07, 0, 0, 0])))
        r = m.msg_frame(lambda msg: len(msg) == 6 and msg[2] == 0x0B)
        self.assertIsNotNone(r, "STARTDT con")
        self.assertEqual(r[0][5], 0x01, "a link frame goes plain")

    def interrogate(self, m):
        m.send_i(GI)
        end = m.msg_frame(lambda msg: ti_of(msg) == 100 and cot_of(msg) == 10, 10)
        self.assertIsNotNone(end, "interrogation termination")
        self.assertEqual(end[0][5], 0x09, "replies are encrypted")

    def signed(self, m, t, a, ext_unsigned, key="master.key", index=1):
        msg = m.next_i(a)
        sig = sm2_sign(self.keys.p(key), msg + ext_unsigned)
        return m.wrap_enc(t, msg, ext_unsigned + sig + bytes([index]))

    def select(self, m, dco, key="master.key", index=1):
        """Select of switch 1: the confirmation (message, random number)."""
        m.send(self.signed(m, 5, asdu(46, 6, 0x6001, [0x80 | dco]), local_time6(), key, index))
        r = m.msg_frame(lambda msg: ti_of(msg) == 46, 8)
        self.assertIsNotNone(r, "select confirmation")
        f, plain, msg = r
        self.assertEqual(plain[0], 2, "the confirmation carries a random number")
        return msg, plain[-8:]

    def test_secured_session(self):
        # 1. Unauthenticated plain interrogation: error 0x9107.
        m = self.connect()
        m.send(pack(0x00, 0x01, msg_body(0, bytes([0x68, 0x0E, 0, 0, 0, 0]) + GI)))
        self.assertEqual(m.error(), bytes.fromhex("EB0007EB00001F00029107B9D7"))
        # 2. Gateway, then master.
        self.authenticate(m)
        # 3. STARTDT plain, interrogation encrypted.
        self.startdt(m)
        self.interrogate(m)
        # Select and execute switch 1 (remote mode is read once its 10 s filter passed).
        deadline = time.monotonic() + 30
        while True:
            msg, r = self.select(m, 1)
            if cot_of(msg) == 7:
                break
            self.assertLess(time.monotonic(), deadline, "select refused: %d" % cot_of(msg))
            time.sleep(1)
        first = self.signed(m, 7, asdu(46, 6, 0x6001, [0x01]), local_time6() + r)
        m.send(first)
        ex = m.msg_frame(lambda x: ti_of(x) == 46, 8)
        self.assertIsNotNone(ex)
        self.assertEqual(cot_of(ex[2]), 7, self.out.text()[-1500:])
        self.assertIsNotNone(m.msg_frame(lambda x: ti_of(x) == 46 and cot_of(x) == 10, 8), "termination")
        # The breaker opens: the open-position input (point 2) comes on.
        ev = m.msg_frame(lambda x: ti_of(x) in (1, 30) and cot_of(x) == 3 and
                         any(a == 2 and (v & 1) == 1 for a, v in elements(x)), 10)
        self.assertIsNotNone(ev, "position event of switch 1")

        # 4. The same random number with a new time and signature: 0x9104.
        time.sleep(1.1)
        m.send(self.signed(m, 7, asdu(46, 6, 0x6001, [0x01]), local_time6() + r))
        self.assertEqual(m.error(), error_frame(0x9104))
        # The first execute resent byte for byte: 0x9105.
        m.send(first)
        self.assertEqual(m.error(), error_frame(0x9105))
        # A time dSM2Time (300 s) + 1 s off: 0x9105.
        m.send(self.signed(m, 5, asdu(46, 6, 0x6001, [0x82]), local_time6(-301)))
        self.assertEqual(m.error(), error_frame(0x9105))
        # A bad signature: 0x9102.
        m.send(m.wrap_enc(5, m.next_i(asdu(46, 6, 0x6001, [0x82])), local_time6() + bytes(64) + b"\x01"))
        self.assertEqual(m.error(), error_frame(0x9102))
        # A plain interrogation: 0x9106.
        m.send(m.wrap_plain(m.next_i(GI)))
        self.assertEqual(m.error(), error_frame(0x9106))
        m.close()
        # After a reconnect the channel is not authenticated: 0x9107; the early
        # maintenance trigger too.
        m = self.connect()
        m.send(m.wrap_plain(bytes([0x68, 0x0E, 0, 0, 0, 0]) + GI))
        self.assertEqual(m.error(), error_frame(0x9107))
        m.send(m.wrap_plain(bytes([0x68, 0x04, 0x03, 0xC3, 0x69, 0x1E])))
        self.assertEqual(m.error(), error_frame(0x9107))
        m.close()

        # Two masters, one after the other (sets 1 and 2), then both at once.
        a = self.connect()
        self.authenticate(a)
        b = self.connect("127.0.0.2")
        self.authenticate(b, "master2.key", 2, chn=12)
        self.startdt(a)
        self.startdt(b)
        errors = []

        def work(m, key, index):
            try:
                for _ in range(3):
                    self.interrogate(m)
                msg, r = self.select(m, 2, key, index)
                if cot_of(msg) == 7:
                    m.send(self.signed(m, 7, asdu(46, 6, 0x6001, [0x02]), local_time6() + r, key, index))
                    # Two masters at once on a slow (sanitised) build: room for the answer.
                    self.assertIsNotNone(m.msg_frame(lambda x: ti_of(x) == 46 and cot_of(x) in (7, 71), 20),
                                         "execute confirmation")
            except Exception as e:  # noqa: BLE001
                errors.append(repr(e))

        ta = threading.Thread(target=work, args=(a, "master.key", 1))
        tb = threading.Thread(target=work, args=(b, "master2.key", 2))
        ta.start()
        tb.start()
        ta.join(60)
        tb.join(60)
        self.assertEqual(errors, [], self.out.text()[-8000:])
        a.close()
        b.close()

        # The maintenance tool: certificate in pieces, R3, its signature, then the
        # device public key encrypted for it.
        t = self.connect()
        tool_id = b"TOOL0001"
        der = self.tool_der
        pieces = [der[i:i + 200] for i in range(0, len(der), 200)]
        for k, pc in enumerate(pieces, 1):
            t.send(mgmt(0x40, 0x30, bytes([7, len(pieces), k]) + pc + tool_id))
            if k < len(pieces):
                f, p = t.reply(0x45)
                self.assertEqual(p[3:5], b"\x90\x00")
        f, p = t.reply(0x31)
        r3 = p[3:11]
        self.assertEqual(len(r3), 8)
        t.send(mgmt(0x40, 0x32, sm2_sign(self.keys.p("tool.key"), r3)))
        f, p = t.reply(0x33)
        self.assertEqual(p[3:5], b"\x90\x00")
        self.assertTrue(self.out.wait_for("通道11运维认证通过.", 5))
        t.tool = (self.sm4_tool, iv_of(r3))
        t.send(mgmt(0x40, 0x3A))
        f, p = t.reply(0x3B)
        self.assertEqual(f[5] & 0x08, 0x08, "encrypted for the tool")
        self.assertEqual(p[3:67], pub64(self.device_pub))
        t.close()

    def test_update_start_then_a_finish_whose_signed_check_fails(self):
        """A program update under security: the start is a select (signed type
        1), confirmed with a random number (type 2); the program is written
        with the file service; the signed check (type 8) carries a random
        number that is not the device's, so the finish is refused (cause 71),
        the check's result frame (type 0x1F, 0x9104) follows, and the installed
        program is the one there was."""
        program = os.path.join(self.root, "app", "plenwick")
        with open(program, "rb") as f:
            before = hashlib.sha256(f.read()).digest()
        m = self.connect()
        self.authenticate(m)
        self.startdt(m)
        start = m.next_i(asdu(211, 6, 0, [0x80]))
        m.send(m.wrap_enc(1, start, sm2_sign(self.keys.p("master.key"), start) + b"\x01"))
        r = m.msg_frame(lambda x: ti_of(x) == 211, 8)
        self.assertIsNotNone(r, "start confirmation: " + self.out.text()[-2000:])
        f, plain, msg = r
        self.assertEqual(cot_of(msg), 7)
        self.assertEqual(plain[0], 2, "the start's confirmation carries a random number")
        # The program file, a program of this machine (so only the signed check
        # can refuse it): written with the file service (the activation signed).
        body = small_program(b"new program image")
        data = body + crc_trailer(body)
        act = m.next_i(asdu(210, 6, 0, bytes([2, 7, 8]) + b"plenwick" + struct.pack("<II", 1, len(data))))
        m.send(m.wrap_enc(1, act, sm2_sign(self.keys.p("master.key"), act) + b"\x01"))
        r = m.msg_frame(lambda x: ti_of(x) == 210 and x[16] == 8, 8)
        self.assertIsNotNone(r, "write activation reply")
        self.assertEqual(r[2][17], 0, "write accepted")
        m.send_i(asdu(210, 6, 0, bytes([2, 9]) + struct.pack("<II", 1, 0) + b"\x00" + data +
                      bytes([sum(data) & 0xFF])))
        r = m.msg_frame(lambda x: ti_of(x) == 210 and x[16] == 10, 8)
        self.assertIsNotNone(r, "write data reply")
        self.assertEqual(r[2][-1], 0, "written")
        # The signed check with a random number that is not the device's: no reply.
        ext = local_time6() + bytes(8)
        md5 = hashlib.md5(data).digest()
        sig = sm2_sign(self.keys.p("master.key"), md5 + ext)
        m.send(pack(0x00, 0x09, sm4(self.sm4_master, m.iv, bytes([8, 0, 79]) + ext + sig + b"\x01")))
        # The finish: refused, then the check's result frame.
        m.send_i(asdu(211, 6, 0, [0x00]))
        got = {}
        deadline = time.monotonic() + 10
        while len(got) < 2 and time.monotonic() < deadline:
            r = m.expect(lambda f, p: (p and p[0] == 0x1F) or
                         (m.message(p) is not None and ti_of(m.message(p)) == 211), 1)
            if r is not None:
                got["result" if r[1][0] == 0x1F else "finish"] = r
        self.assertIn("finish", got, self.out.text()[-3000:])
        self.assertEqual(cot_of(m.message(got["finish"][1])), 71)
        self.assertIn("result", got, self.out.text()[-3000:])
        self.assertEqual(got["result"][0], error_frame(0x9104))
        self.assertNotIn("程序升级完毕", self.out.text())
        self.assertNotIn("程序升级被拒绝", self.out.text(), "the program itself is one of this machine")
        with open(program, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).digest(), before)
        m.close()
        # Every message the terminal sent inside its security frames decodes in
        # tshark's IEC 104 dissector (the private types 210 and 211 included).
        if shutil.which("tshark"):
            cap = os.path.join(self.root, "update.pcap")
            pcap = iec104_master.Pcap(cap)
            stream = iec104_master.Stream(pcap, ("127.0.0.1", 40404), ("127.0.0.1", self.port))
            for msg in m.messages:
                stream.s2c(msg)
            pcap.close()
            bad, seen = iec104_master.tshark_problems(cap, self.port)
            self.assertEqual(bad, "")
            self.assertGreaterEqual(seen, len(m.messages))


def crc_trailer(body):
    """The program file's trailer: its CRC-16 over the bytes before it, high byte first."""
    crc = crc16(body)
    return bytes([crc >> 8, crc & 0xFF])


if __name__ == "__main__":
    unittest.main()
