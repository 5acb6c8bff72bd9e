"""Chip security ("加密功能" = 2) on a serial IEC 104 line of the whole terminal:
channel 0 ("/dev/ttyAS6", protocol 2) is a pseudo-terminal. A secured master
(frames as on the network) is refused before it authenticates, authenticates
as IEC 104 asks, gateway (0x20, 0x22) then master (0x50, 0x52), starts data
transfer plain and interrogates encrypted; every frame of the terminal comes wrapped in a
security frame. The chip stand-in runs beside the terminal with a key set made
here with openssl."""
import os
import select
import shutil
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import BUILD, Terminal, commission  # noqa: E402
from iec104_master import Pcap, Stream, tshark_problems  # noqa: E402
from sec_master import SecMaster, KeySet, asdu, msg_body, pack, start_chip  # noqa: E402

GI = asdu(100, 6, 0, [20])


class PtySocket:
    """The master's end of the pseudo-terminal, with the socket calls SecMaster makes."""

    def __init__(self, fd):
        self.fd = fd
        self.timeout = None

    def sendall(self, data):
        os.write(self.fd, data)

    def settimeout(self, t):
        self.timeout = t

    def recv(self, n):
        r, _, _ = select.select([self.fd], [], [], self.timeout)
        if not r:
            raise socket.timeout()
        return os.read(self.fd, n)

    def close(self):
        pass


def line_master(fd, sm4_key):
    """A SecMaster speaking on the serial line instead of a TCP connection."""
    return SecMaster.over(PtySocket(fd), None, sm4_key)


def ti_of(m):
    return m[6] if len(m) > 8 and (m[2] & 1) == 0 else None


class SecIec104SerialTest(unittest.TestCase):
    def test_master_authenticates_and_interrogates_on_a_serial_line(self):
        with Terminal() as t:
            ks = KeySet(os.path.join(t.root, "keys"))
            ks.sm2_key("master.key", "peer_1.pub.pem")
            ks.sm2_key("gateway.key", "peer_3.pub.pem")
            sm4_key = ks.sm4_key("sm4_master.key")
            commission(t.root, "E15=%d" % t.port_104, "E34=2", "C30=2")
            start_chip(BUILD, t, ks.d)
            ours, far = t.serial_port("ttyAS6")
            time.sleep(0.3)
            t.start()
            m = line_master(ours, sm4_key)
            try:
                t.wait_main_loop()
                # Before authentication a plain interrogation is refused (0x9107).
                refused = None
                deadline = time.monotonic() + 10
                while refused is None and time.monotonic() < deadline:
                    m.send(pack(0x00, 0x01, msg_body(0, bytes([0x68, 0x0E, 0, 0, 0, 0]) + GI)))
                    refused = m.error(1.0)
                self.assertEqual(refused, bytes.fromhex("EB0007EB00001F00029107B9D7"), t.out.text()[-2000:])
                # Gateway, then master, as IEC 104 asks.
                device_pub = t.path("/esam/device.pub.pem")
                self.assertEqual(m.gateway(ks.p("gateway.key"), 3, device_pub), b"\x90\x00")
                self.assertTrue(t.out.wait_for("通道0网关认证通过.", 5), t.out.text()[-2000:])
                self.assertEqual(m.master(ks.p("master.key"), 1, device_pub), b"\x90\x00")
                self.assertTrue(t.out.wait_for("通道0主站认证通过.", 5), t.out.text()[-2000:])
                # Start of data transfer plain, its confirmation plain.
                m.send(m.wrap_plain(bytes([0x68, 4, 0x07, 0, 0, 0])))
                r = m.msg_frame(lambda msg: len(msg) == 6 and msg[2] == 0x0B)
                self.assertIsNotNone(r, "STARTDT con:\n" + t.out.text()[-2000:])
                self.assertEqual(r[0][5], 0x01, "a link frame goes plain")
                startdt_con = r[2]
                # Interrogation encrypted: confirmation, points, termination, all encrypted.
                m.send_i(GI)
                got = []
                deadline = time.monotonic() + 15
                while time.monotonic() < deadline:
                    r = m.msg_frame(lambda msg: ti_of(msg) is not None, 3)
                    if r is None:
                        break
                    got.append(r)
                    if ti_of(r[2]) == 100 and r[2][8] == 10:
                        break
                causes = [(ti_of(msg), msg[8]) for _, _, msg in got]
                self.assertIn((100, 7), causes, t.out.text()[-2000:])
                self.assertIn((100, 10), causes)
                self.assertTrue(any(ti in (1, 3) and c == 20 for ti, c in causes), causes)
                self.assertTrue(all(f[5] == 0x09 for f, _, _ in got), "replies are encrypted")
                # The protocol messages inside the security frames decode as IEC 104.
                cap = t.path("/tmp/serial104.pcap")
                pcap = Pcap(cap)
                stream = Stream(pcap, ("127.0.0.1", 40000), ("127.0.0.1", 2404))
                for msg in [startdt_con] + [msg for _, _, msg in got]:
                    stream.s2c(msg)
                pcap.close()
                if shutil.which("tshark"):
                    bad, seen = tshark_problems(cap, 2404)
                    self.assertEqual(bad, "")
                    self.assertEqual(seen, len(got) + 1)
            finally:
                os.close(far)


if __name__ == "__main__":
    unittest.main()
