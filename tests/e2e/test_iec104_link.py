"""A master station on the terminal's IEC 104 server (network set 1, 127.0.0.1,
a port of its own): link start and stop, test frames and their time-outs,
protocol violations, one master at a time, the maintenance trigger. Every
exchange is captured and decoded by tshark's IEC 104 dissector."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import Iec104ServerCase  # noqa: E402
from iec104_master import (STARTDT_ACT, STARTDT_CON, STOPDT_ACT, STOPDT_CON, TESTFR_ACT, TESTFR_CON,  # noqa: E402
                           Master, i_frame, s_frame, start_data_transfer, tshark_problems, u_frame)

T1, T3 = 2, 3


class Iec104LinkTest(Iec104ServerCase):
    PARAMETERS = {"E16": T1, "E17": T3}

    def setUp(self):
        super().setUp()
        self.masters = []
        self.mark = len(self.t.out.text())

    def tearDown(self):
        for m in self.masters:
            m.close()
        # Let the server see the master go before the next test connects.
        time.sleep(0.3)

    def master(self, **kw):
        m = Master(self.port, self.pcap, **kw)
        self.masters.append(m)
        return m

    def console(self):
        return self.t.out.text()[self.mark:]

    def wait_console(self, needle, timeout=5.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if needle in self.console():
                return True
            time.sleep(0.05)
        return False

    def assert_capture_clean(self, expect_frames=True):
        self.pcap.close()
        bad, seen = tshark_problems(self.cap, self.port)
        self.assertEqual(bad, "", "tshark found malformed frames or warnings from the terminal")
        if expect_frames:
            self.assertGreater(seen, 0, "tshark decoded no IEC 104 frame of the terminal")

    def test_start_stop_and_test_frames(self):
        m = self.master()
        m.send(u_frame(TESTFR_ACT))
        self.assertEqual(m.expect(lambda f: True), u_frame(TESTFR_CON), "TESTFR act in the stopped state")
        self.assertEqual(start_data_transfer(m), bytes.fromhex("68040B000000"))
        log = self.t.path("/app/data/log_operate.txt")
        want = "104主站连接(1#网络IP=127.0.0.1)!".encode("gbk")
        def logged():
            if not os.path.exists(log):
                return b""
            with open(log, "rb") as f:
                return f.read()
        end = time.monotonic() + 5
        while time.monotonic() < end and want not in logged():
            time.sleep(0.1)
        self.assertIn(want, logged(), "the connection is in the operation log")
        m.send(u_frame(TESTFR_ACT))
        self.assertEqual(m.expect(lambda f: f[2] in (TESTFR_CON, STOPDT_CON)), u_frame(TESTFR_CON),
                         "TESTFR act in the started state")
        m.send(u_frame(STOPDT_ACT))
        self.assertEqual(m.expect(lambda f: f[2] == STOPDT_CON), bytes.fromhex("680423000000"))
        self.assertTrue(self.wait_console("IEC104(11) state: StopDT(2 => 1)!"), self.console())
        self.assertFalse(m.closed(0.5))
        self.assert_capture_clean()

    def test_violations_close_the_link(self):
        cases = [
            ("S frame in state 1", False, s_frame(0), "STOPPED状态接收到S帧(AckNum=0)"),
            ("I frame in state 1", False, i_frame(0, 0), "Reset(1): 非STARTED状态接收到I帧!"),
            ("wrong N(S)", True, i_frame(5, 1), "报文发送帧号错误(Num=10,RecvNum=0)"),
            ("L 2", True, bytes([0x68, 0x02, 0x01, 0x00]), "报文长度错误(L=2)"),
            ("L 254", True, bytes([0x68, 0xFE, 0x00, 0x00, 0x00, 0x00]), "报文长度错误(L=254)"),
        ]
        for name, started, frame, line in cases:
            with self.subTest(name):
                m = self.master()
                if started:
                    self.assertIsNotNone(start_data_transfer(m), name)
                m.send(frame)
                self.assertTrue(m.closed(3.0), name)
                self.assertTrue(self.wait_console(line), name + "\n" + self.console())
                m.close()
                time.sleep(0.3)
        self.assert_capture_clean()

    def test_unanswered_test_frame_closes_after_t1(self):
        m = self.master(auto_test=False)
        start_data_transfer(m)
        t0 = time.monotonic()
        f = m.expect(lambda f: f[2] == TESTFR_ACT, timeout=T3 + 2)
        self.assertEqual(f, u_frame(TESTFR_ACT), "a test frame after t3 without traffic")
        self.assertGreater(time.monotonic() - t0, T3 - 0.3)
        self.assertTrue(m.closed(T1 + 2), "closed when t1 passes without its confirmation\n" + self.console())
        self.assertTrue(self.wait_console("IEC104(11) 测试帧超时!"), self.console())
        self.assert_capture_clean()

    def test_answered_test_frames_keep_the_link(self):
        m = self.master()
        start_data_transfer(m)
        frames = m.frames(2 * T3 + 1)
        self.assertGreaterEqual(sum(1 for f in frames if f[2] == TESTFR_ACT), 1)
        self.assertFalse(m.eof)
        self.assert_capture_clean()

    def test_silent_master_is_dropped(self):
        m = self.master(auto_test=False)
        self.assertTrue(m.closed(15.0), "a master that never starts is dropped")
        self.assertTrue(self.wait_console("net_104_thread:接收帧超时(value=101,set=100)"), self.console())
        self.assert_capture_clean(expect_frames=False)

    def test_second_master_waits_until_the_first_leaves(self):
        first = self.master()
        start_data_transfer(first)
        second = self.master()
        second.send(u_frame(STARTDT_ACT))
        self.assertEqual(second.frames(1.0), [], "the second master is not served")
        first.close()
        self.assertEqual(second.expect(lambda f: True, timeout=5.0), u_frame(STARTDT_CON))
        self.assert_capture_clean()

    def test_maintenance_trigger_gets_no_answer(self):
        m = self.master()
        trigger = bytes([0x68, 0x04, 0x03, 0xC3, 0x69, 0x1E])
        m.send(trigger)
        self.assertEqual(m.frames(0.8), [])
        start_data_transfer(m)
        # The end of initialisation (type 70) follows the start of data transfer.
        self.assertIsNotNone(m.expect(lambda f: len(f) > 6 and f[2] & 1 == 0 and f[6] == 70, 3))
        m.send(trigger)
        self.assertEqual([f for f in m.frames(0.8) if f[2] != TESTFR_ACT], [])
        self.assertFalse(m.eof)
        self.assert_capture_clean()


if __name__ == "__main__":
    unittest.main()
