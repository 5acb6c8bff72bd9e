"""Chip security ("加密功能" = 2) on a serial IEC 101 line of the whole
terminal: channel 0 ("/dev/ttyAS6", unbalanced) is a pseudo-terminal; the
master authenticates without a gateway (0x50, 0x52), resets the link and
interrogates inside security frames (fixed frames plain, data encrypted with
SM4 under its random number). A maintenance-protocol channel (protocol 9,
channel 1 on "/dev/ttyAS4") stays plain. The chip stand-in runs beside the
terminal with a key set made here with openssl."""
import os
import select
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import BUILD, Terminal  # noqa: E402
from sec_master import KeySet, iv_of, mgmt, msg_body, pack, sm2_sign, sm2_verify, sm4  # noqa: E402

ADDR = 1


def fixed(ctrl):
    u = bytes([ctrl, ADDR & 0xFF, ADDR >> 8])
    return b"\x10" + u + bytes([sum(u) & 0xFF]) + b"\x16"


def var(ctrl, ti, vsq, cot, obj):
    u = bytes([ctrl, ADDR & 0xFF, ADDR >> 8, ti, vsq, cot, 0, ADDR & 0xFF, ADDR >> 8]) + bytes(obj)
    return bytes([0x68, len(u), len(u), 0x68]) + u + bytes([sum(u) & 0xFF, 0x16])


class SecLine:
    """The master's end of the pseudo-terminal, split into security frames."""

    def __init__(self, fd, sm4_key):
        self.fd, self.sm4_key = fd, sm4_key
        self.buf = b""
        self.iv = None

    def send(self, f):
        os.write(self.fd, f)

    def frame(self, timeout=3.0):
        """(frame, plain text from offset 6) or None."""
        end = time.monotonic() + timeout
        while True:
            while self.buf and self.buf[0] != 0xEB:
                self.buf = self.buf[1:]
            if len(self.buf) >= 4:
                n = (self.buf[1] << 8 | self.buf[2]) + 6
                if len(self.buf) >= n:
                    f, self.buf = self.buf[:n], self.buf[n:]
                    assert f[3] == 0xEB and f[-1] == 0xD7 and sum(f[4:-2]) & 0xFF == f[-2], f.hex()
                    p = f[6:-2]
                    if f[5] & 0x08:
                        p = sm4(self.sm4_key, self.iv, p, decrypt=True)
                    return f, p
            left = end - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                try:
                    self.buf += os.read(self.fd, 4096)
                except OSError:
                    time.sleep(0.05)

    def ask(self, msg, encrypted=False, timeout=3.0):
        """Sends one IEC 101 frame as type 0; the message of the reply and whether it came encrypted."""
        if encrypted:
            self.send(pack(0x00, 0x09, sm4(self.sm4_key, self.iv, msg_body(0, msg))))
        else:
            self.send(pack(0x00, 0x01, msg_body(0, msg)))
        r = self.frame(timeout)
        if r is None:
            return None, None
        f, p = r
        if p[0] == 0x1F:
            return p, None
        return p[2:2 + p[1]], bool(f[5] & 0x08)


class SecIec101Test(unittest.TestCase):
    def test_master_on_channel_0_and_plain_maintenance_channel(self):
        with Terminal() as t:
            ks = KeySet(os.path.join(t.root, "keys"))
            ks.sm2_key("master.key", "peer_1.pub.pem")
            sm4_key = ks.sm4_key("sm4_master.key")
            subprocess.run([os.path.join(BUILD, "setwriter"), "E15=%d" % t.port_104, "E34=0", "E37=9", "E6=0",
                            "C30=2"], env=t.env, check=True, stdout=subprocess.DEVNULL)
            subprocess.run([os.path.join(BUILD, "esamsim"), "--provision", ks.d], env=t.env, check=True,
                           stdout=subprocess.DEVNULL)
            chip = subprocess.Popen([os.path.join(BUILD, "esamsim")], env=t.env, stdout=subprocess.DEVNULL)
            t.procs.append(chip)
            lines = {}
            keep = []
            for port in (6, 4):
                master, slave = t.serial_port("ttyAS%d" % port)
                lines[port] = master
                keep.append(slave)
            time.sleep(0.3)
            t.start()
            device_pub = t.path("/esam/device.pub.pem")
            line = SecLine(lines[6], sm4_key)
            try:
                self.assertTrue(t.out.wait_for("主循环启动...", 30), t.out.text()[-2000:])
                # Before authentication a link frame is refused (0x9107).
                deadline = time.monotonic() + 10
                rep = None
                while rep is None and time.monotonic() < deadline:
                    rep, _ = line.ask(fixed(0x49), timeout=1.0)
                self.assertEqual(rep, bytes([0x1F, 0x00, 0x02, 0x91, 0x07]))
                # Master authentication, no gateway on a serial line.
                r1 = os.urandom(8)
                line.send(mgmt(0x00, 0x50, r1))
                f, p = line.frame()
                self.assertEqual(p[0], 0x51)
                r2, sig = p[3:11], p[11:75]
                self.assertTrue(sm2_verify(device_pub, r1 + r2, sig))
                line.iv = iv_of(r1)
                line.send(mgmt(0x00, 0x52, sm2_sign(ks.p("master.key"), r2 + r1) + b"\x01"))
                f, p = line.frame()
                self.assertEqual(p[:5], bytes([0x53, 0x00, 0x02, 0x90, 0x00]))
                self.assertTrue(t.out.wait_for("通道0主站认证通过.", 5))
                # Link status and reset: fixed frames, plain both ways.
                self.assertEqual(line.ask(fixed(0x49)), (bytes.fromhex("100b01000c16"), False))
                self.assertEqual(line.ask(fixed(0x40)), (bytes.fromhex("102001002116"), False))
                msg, enc = line.ask(fixed(0x7A))
                self.assertEqual((msg[7], enc), (70, True), msg.hex())
                # General interrogation, encrypted: its confirmation comes encrypted on the class-1 poll.
                # (the frame count bit alternates: 0x7A had it set)
                msg, enc = line.ask(var(0x53, 100, 1, 6, [0, 0, 20]), encrypted=True)
                self.assertEqual(msg[0], 0x10, msg.hex())
                fcb = 0x20
                causes = []
                for _ in range(60):
                    msg, enc = line.ask(fixed(0x5A | fcb))
                    fcb ^= 0x20
                    self.assertIsNotNone(msg)
                    if msg[0] == 0x10:
                        break
                    self.assertTrue(enc, "data go encrypted")
                    causes.append((msg[7], msg[9]))
                self.assertIn((100, 7), causes)
                self.assertIn((100, 10), causes)
                # A plain interrogation is refused: the table asks for encryption.
                rep, _ = line.ask(var(0x53, 100, 1, 6, [0, 0, 20]))
                self.assertEqual(rep, bytes([0x1F, 0x00, 0x02, 0x91, 0x06]))
                # The maintenance channel answers plain FT1.2.
                got = b""
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and not got:
                    os.write(lines[4], fixed(0x49))
                    r, _, _ = select.select([lines[4]], [], [], 1.0)
                    if r:
                        got = os.read(lines[4], 4096)
                self.assertTrue(got, "the maintenance channel answered")
                self.assertIn(got[0], (0x10, 0x68), got.hex())
            finally:
                for s in keep:
                    os.close(s)


if __name__ == "__main__":
    unittest.main()
