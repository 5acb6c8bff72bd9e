"""Idle connections on the terminal's IEC 104 server (one master, a backlog of
one): three connections that never start data transfer do not lock the real
master out. Each gives way t1 after its accept to the connection waiting
behind it, so the master starts data transfer and is answered; a started
master is never dropped for a connection waiting behind it. The master's
exchange is decoded by tshark's IEC 104 dissector."""
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import Iec104ServerCase  # noqa: E402
from iec104_master import (STARTDT_ACT, STARTDT_CON, TESTFR_ACT, TESTFR_CON, Master, interrogation_answers,  # noqa: E402
                           tshark_problems, u_frame)

T1, T3 = 3, 20
IDLE = 3


def idle_connection(port):
    """A connection that sends nothing: its connect is started and left to the kernel."""
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex(("127.0.0.1", port))
    return s


class Iec104IdleTest(Iec104ServerCase):
    PARAMETERS = {"E16": T1, "E17": T3}

    def test_idle_connections_give_way_to_the_master(self):
        idle = [idle_connection(self.port) for _ in range(IDLE)]
        time.sleep(0.5)
        m = None
        try:
            t0 = time.monotonic()
            # The master's SYN waits while the backlog is full; the kernel repeats it.
            m = Master(self.port, self.pcap, timeout=(IDLE + 2) * T1 + 10)
            m.send(u_frame(STARTDT_ACT))
            con = m.expect(lambda f: f == u_frame(STARTDT_CON), (IDLE + 2) * T1 + 10)
            self.assertIsNotNone(con, "the idle connections lock the master out:\n" + self.t.out.text()[-3000:])
            took = time.monotonic() - t0
            self.assertLess(took, (IDLE + 1) * T1 + 5, "each idle connection gives way t1 after its accept")
            self.assertIn("t1内未启动数据传输", self.t.out.text())
            self.assertTrue(interrogation_answers(m), "the started master is answered")

            # A connection waiting behind the started master never takes its place.
            late = idle_connection(self.port)
            m.frames(2 * T1 + 1)
            m.send(u_frame(TESTFR_ACT))
            self.assertIsNotNone(m.expect(lambda f: f == u_frame(TESTFR_CON), 5), "the started master was dropped")
            self.assertFalse(m.eof)
            late.close()
        finally:
            if m:
                m.close()
            for s in idle:
                s.close()
        self.pcap.close()
        bad, seen = tshark_problems(self.cap, self.port)
        self.assertEqual(bad, "", "tshark found malformed frames or warnings from the terminal")
        self.assertGreater(seen, 0)


if __name__ == "__main__":
    unittest.main()
