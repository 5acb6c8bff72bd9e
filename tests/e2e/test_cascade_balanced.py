"""A balanced IEC 60870-5-101 slave on the pseudo-terminal of channel 0, which
the terminal polls as a cascade master in balanced mode (protocol 4). The
slave is written from the standard's balanced transmission (IEC 60870-5-2):
both stations are primary and secondary at once. Its own primary link asks
for the link status every second until it is answered, resets the link, then
tests it when idle and sends its user data confirmed; an acknowledgement that
does not come within a second is asked for twice more, then its link is reset
anew. Its secondary side answers the terminal's status request, reset and user
data. A slave sending with DIR 0 and one sending with DIR 1 both link up, stay
up for a minute, and the point and the measured value of their interrogation
answer reach an IEC 104 master's interrogation at the terminal's own addresses.
The frames of both lines decode with tshark's IEC 101 dissector."""
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import LinePeer, Terminal, decode_101, ft12_take  # noqa: E402
from iec104_master import Master, Pcap, elements, interrogation_answers, start_data_transfer  # noqa: E402

SLAVE_ADDR = 1
HOLD_S = 60
ACK_WAIT_S = 1.0
IDLE_TEST_S = 2.0

# Control field of a balanced frame: DIR 0x80, PRM 0x40, FCB 0x20, FCV 0x10;
# primary functions 0 reset of link, 2 test function, 3 user data confirmed,
# 9 request status of link; secondary 0 ACK, 11 status of link.
DIR, PRM, FCB, FCV = 0x80, 0x40, 0x20, 0x10


def fixed(ctrl):
    return bytes([0x10, ctrl, SLAVE_ADDR, (ctrl + SLAVE_ADDR) & 0xFF, 0x16])


def var(ctrl, asdu):
    u = bytes([ctrl, SLAVE_ADDR]) + asdu
    return bytes([0x68, len(u), len(u), 0x68]) + u + bytes([sum(u) & 0xFF, 0x16])


class BalancedSlave(LinePeer):
    def __init__(self, fd, direction):
        super().__init__(fd)
        self.dir = DIR if direction else 0
        self.log = []
        self.ups = 0          # link establishments of its own primary link
        self.resets = 0       # links given up for want of an acknowledgement
        self.state = "status"
        self.sent_at = 0.0
        self.repeats = 0
        self.waiting = None   # the frame whose answer is awaited
        self.fcb = 0
        self.queue = []
        self.last_activity = time.monotonic()
        self.seen_asdus = []

    def _send(self, f):
        self.log.append(("s", f))
        os.write(self.fd, f)

    def _primary(self, f):
        self.waiting = f
        self.sent_at = time.monotonic()
        self._send(f)

    def _next_fcb(self):
        self.fcb ^= FCB
        return self.fcb

    def run(self):
        while not self.stop:
            from e2e_support import line_read
            data = line_read(self.fd, 0.05)
            if data:
                self.buf += data
                self.received()
            self.tick()

    # ---- secondary side: the terminal's primary frames --------------------------
    def received(self):
        while True:
            f, self.buf = ft12_take(self.buf, 1)
            if f is None:
                return
            self.log.append(("t", f))
            ctrl = f[1] if f[0] == 0x10 else f[4]
            if f[2 if f[0] == 0x10 else 5] != SLAVE_ADDR:
                continue
            if ctrl & PRM:
                fn = ctrl & 0x0F
                if fn == 9:
                    self._send(fixed(self.dir | 11))
                elif fn in (0, 2):
                    self._send(fixed(self.dir | 0))
                elif fn == 3 and f[0] == 0x68:
                    self._send(fixed(self.dir | 0))
                    self._application(f[6:-2])
            else:
                self._answer(ctrl & 0x0F)

    def _application(self, asdu):
        with self.lock:
            self.seen_asdus.append(asdu)
        ti = asdu[0]
        head = lambda t, cot: bytes([t, 1, cot, SLAVE_ADDR])   # noqa: E731
        if ti == 100:
            self.queue.append(head(100, 7) + asdu[4:])
            self.queue.append(bytes([1, 1, 20, SLAVE_ADDR, 5, 0, 1]))
            self.queue.append(bytes([13, 1, 20, SLAVE_ADDR, 0x01, 0x40]) + struct.pack("<f", 2.5) + b"\x00")
            self.queue.append(head(100, 10) + asdu[4:])
        elif ti in (101, 103):
            self.queue.append(head(ti, 7) + asdu[4:])
            if ti == 101:
                self.queue.append(head(ti, 10) + asdu[4:])

    # ---- primary side: its own link ------------------------------------------------
    def _answer(self, fn):
        if self.waiting is None:
            return
        if self.state == "status" and fn == 11:
            self.state = "reset"
            self.waiting = None
            self._primary(fixed(self.dir | PRM | 0))
        elif self.state == "reset" and fn == 0:
            self.state = "up"
            self.ups += 1
            self.fcb = 0
            self.waiting = None
        elif self.state == "up" and fn == 0:
            if self.waiting[0] == 0x68:
                self.queue.pop(0)
            self.waiting = None
            self.repeats = 0
            self.last_activity = time.monotonic()

    def tick(self):
        now = time.monotonic()
        if self.waiting is not None:
            if now - self.sent_at < ACK_WAIT_S:
                return
            if self.state == "status":
                self._primary(self.waiting)   # asked again every second
                return
            if self.state == "up" and self.repeats < 2:
                self.repeats += 1
                self._primary(self.waiting)
                return
            # No acknowledgement: the link is taken down and built again.
            if self.state == "up":
                self.resets += 1
            self.state = "status"
            self.repeats = 0
            self._primary(fixed(self.dir | PRM | 9))
            return
        if self.state == "status":
            self._primary(fixed(self.dir | PRM | 9))
        elif self.state == "up":
            if self.queue:
                self._primary(var(self.dir | PRM | FCV | self._next_fcb() | 3, self.queue[0]))
            elif now - self.last_activity >= IDLE_TEST_S:
                self._primary(fixed(self.dir | PRM | FCV | self._next_fcb() | 2))


class CascadeBalancedTest(unittest.TestCase):
    def start(self, direction):
        t = Terminal()
        t.write_config(["--cascade"], ["E34=4", "E4=2", "E126=0"])
        pm, ps = t.serial_port("ttyAS6")
        slave = BalancedSlave(pm, direction)
        t.start()
        slave.start()
        return t, slave, ps

    def test_slaves_with_either_direction_link_up_and_stay_up(self):
        runs = {}
        try:
            for direction in (0, 1):
                runs[direction] = self.start(direction)
            for direction, (t, slave, _) in runs.items():
                t.wait_main_loop()
                self.assertTrue(t.out.wait_for("101级联成功(通道=0,连接计数=1)!", 15), t.out.text()[-2000:])
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and not all(s.ups for _, s, _ in runs.values()):
                time.sleep(0.1)
            for direction, (t, slave, _) in runs.items():
                self.assertEqual(slave.ups, 1, "DIR %d: %r" % (direction, slave.log[-20:]))
            time.sleep(HOLD_S)
            for direction, (t, slave, _) in runs.items():
                with self.subTest(direction=direction):
                    self.assertEqual((slave.ups, slave.resets), (1, 0), slave.log[-30:])
                    text = t.out.text()
                    self.assertNotIn("重发失败", text)
                    self.assertNotIn("连接计数=2", text)
                    # The periodic interrogation reached the slave and its answer the terminal.
                    with slave.lock:
                        self.assertIn(100, [a[0] for a in slave.seen_asdus])
                    master = Master(t.port_104, Pcap(t.path("/tmp/master.pcap")))
                    try:
                        self.assertIsNotNone(start_data_transfer(master))
                        values = {}
                        for x in interrogation_answers(master):
                            if x[6] in (1, 3, 13):
                                values.update(elements(x))
                    finally:
                        master.close()
                    self.assertEqual(values.get(0x0D, b"\xff")[0] & 1, 1, values)
                    self.assertEqual(values.get(0x0E, b"\xff")[0] & 1, 0, values)
                    self.assertIn(0x4010, values)
                    self.assertEqual(struct.unpack("<f", values[0x4010][:4])[0], 2.5)
                    decode_101(self, t.path("/tmp/line101.pcap"), slave.log, "t", 20101, octets=1)
        finally:
            for t, slave, ps in runs.values():
                slave.stop = True
                os.close(ps)
                t.stop()


if __name__ == "__main__":
    unittest.main()
