"""The receive window and t2 of the terminal's IEC 104 server, and the master
address filter: with "104主站3 IP" set to 127.0.0.9 only that address is
served (the masters here connect from it), any other peer is closed at once.
Captures decoded by tshark's IEC 104 dissector."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import Iec104ServerCase  # noqa: E402
from iec104_master import Master, start_data_transfer, tshark_problems  # noqa: E402

T1 = 6           # t2 = t1 / 2 = 3 s
MASTER = "127.0.0.9"


class Iec104WindowTest(Iec104ServerCase):
    PARAMETERS = {"E16": T1, "E22": MASTER}

    def check_capture(self):
        self.pcap.close()
        bad, seen = tshark_problems(self.cap, self.port)
        self.assertEqual(bad, "")
        self.assertGreater(seen, 0)

    def test_w_frames_and_t2_get_s_frames(self):
        m = Master(self.port, self.pcap, source=MASTER)
        try:
            self.assertIsNotNone(start_data_transfer(m))
            for _ in range(8):
                m.send_i()
            s = m.expect(lambda f: f[2] == 0x01, timeout=3.0)
            self.assertEqual(s, bytes.fromhex("680401001000"), "w = 8: an S frame with N(R) 8")
            t0 = time.monotonic()
            m.send_i()
            s = m.expect(lambda f: f[2] == 0x01, timeout=T1)
            waited = time.monotonic() - t0
            self.assertEqual(s, bytes.fromhex("680401001200"), "one frame: acknowledged after t2")
            self.assertGreater(waited, T1 / 2 - 0.5)
            self.assertLess(waited, T1 / 2 + 1.0)
            self.assertFalse(m.eof)
        finally:
            m.close()
        self.check_capture()

    def test_other_addresses_are_refused(self):
        # From 127.0.0.1. The terminal closes the connection at once with a reset,
        # which on a loaded machine can reach the master before its connect returns.
        try:
            m = Master(self.port, self.pcap)
        except ConnectionResetError:
            m = None
        if m is not None:
            try:
                self.assertTrue(m.closed(2.0))
            finally:
                m.close()
        self.assertTrue(self.t.out.wait_for("104 client[net=0] refused(ip=127.0.0.1): not a configured master!", 3),
                        self.t.out.text())
        self.pcap.close()
        bad, _ = tshark_problems(self.cap, self.port)
        self.assertEqual(bad, "")


if __name__ == "__main__":
    unittest.main()
