"""A clock set over IEC 104 keeps the master's time, however long its frame
waited in the terminal before the engine's pass took it, on each road a frame
takes: the network and a serial line, plain and under the chip's security.

A master that has started data transfer waits 0.3 s, reads the clock (type
103, request) and sets it (type 103, activation) ahead of its own clock 20 ms
after the read's answer arrived: the answer leaves in an engine pass, so the
setting comes just after one and waits most of a pass for the next (the 20 ms
let a serial channel's thread end the pause after its transmission and wait
for input again, so the setting's bytes reach it as they come). Five clock reads over the network
then each give the master's clock (plus the setting's lead) at the moment the
answer arrives, within 10 ms. The reads go over the network for a setting made
on the serial line too: a serial answer waits for the channel's transmit cycle,
a network one leaves at once. The terminal's clock and the master's are the
host's clock off the board, so they are compared directly."""
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import BUILD, Terminal, commission  # noqa: E402
from iec104_master import (Master, Pcap, asdu, cot_of, cp56, cp56_seconds, start_data_transfer,  # noqa: E402
                           ti_of)
from sec_master import KeySet, SecMaster, start_chip  # noqa: E402
from test_sec_iec104_serial import PtySocket, line_master  # noqa: E402

LOCAL = 8 * 3600          # the terminal keeps local time, UTC + 8 h
READS = 5
SLACK = 0.010
AFTER_STARTDT = 0.3
AFTER_READ = 0.020


def connect(make, timeout=20):
    """make() once the terminal's server takes the connection. Its frames leave
    at once: with Nagle's algorithm a frame sent right after another (the
    setting after the acknowledgement of the read's answer) would wait for
    the terminal's delayed TCP acknowledgement, up to 40 ms after the master
    read its clock for it."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            m = make()
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)
    m.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return m


def msg_ti(msg):
    return msg[6] if len(msg) > 8 and (msg[2] & 1) == 0 else None


class Plain:
    """A master of the standard's frames on a TCP connection or a serial line."""

    def __init__(self, m):
        self.m = m

    def start(self):
        return start_data_transfer(self.m) is not None

    def ask(self, a, pred, timeout=5):
        """Sends the ASDU `a` in an I frame (`a` may be a function of the
        master's clock when the frame is built); the answer `pred` accepts
        and when it came (time.time()), or (None, None)."""
        self.built = time.time()
        self.m.send_i(a(self.built) if callable(a) else a)
        self.sent = time.time()
        f = self.m.expect(lambda f: ti_of(f) is not None and pred(f), timeout)
        return (f, self.m.rx_at) if f is not None else (None, None)

    def close(self):
        self.m.close()


class Secured(Plain):
    """A master under the chip's security, authenticated as gateway and master."""

    def __init__(self, m, keys, device_pub):
        super().__init__(m)
        assert m.gateway(keys.p("gateway.key"), 3, device_pub) == b"\x90\x00"
        assert m.master(keys.p("master.key"), 1, device_pub) == b"\x90\x00"

    def start(self):
        self.m.send(self.m.wrap_plain(bytes([0x68, 4, 0x07, 0, 0, 0])))
        return self.m.msg_frame(lambda msg: len(msg) == 6 and msg[2] == 0x0B) is not None

    def ask(self, a, pred, timeout=5):
        self.built = time.time()
        self.m.send_i(a(self.built) if callable(a) else a)   # encrypted on the way: the time ages
        self.sent = time.time()
        r = self.m.msg_frame(lambda msg: msg_ti(msg) is not None and pred(msg), timeout)
        return (r[2], self.m.rx_at) if r is not None else (None, None)


class ClockSyncAccuracyTest(unittest.TestCase):
    def set_clock(self, m, lead, what):
        """Reads the clock, then sets it `lead` s ahead of the master's clock
        just after the read's answer arrived. The lead the terminal's clock is to
        keep: less the time the master's frame took to leave after it read its
        clock (the secured master encrypts it meanwhile)."""
        time.sleep(AFTER_STARTDT)
        rd, _ = m.ask(asdu(103, 5, 0, bytes(7)), lambda f: f[6] == 103 and cot_of(f) == 5)
        self.assertIsNotNone(rd, what + ": clock read before the setting")
        time.sleep(AFTER_READ)
        con, _ = m.ask(lambda now: asdu(103, 6, 0, cp56(now + LOCAL + lead)), lambda f: f[6] == 103 and cot_of(f) == 7)
        self.assertIsNotNone(con, what + ": confirmation of the setting")
        return lead - (m.sent - m.built)

    def read_offsets(self, m, lead):
        """Five clock reads: each one's time less the master's clock (with the
        lead) when its answer arrived, in seconds."""
        out = []
        for _ in range(READS):
            rd, at = m.ask(asdu(103, 5, 0, bytes(7)), lambda f: f[6] == 103 and cot_of(f) == 5)
            self.assertIsNotNone(rd, "clock read")
            out.append(cp56_seconds(rd[15:22]) - (at + LOCAL + lead))
            time.sleep(0.15)
        return out

    def assert_in_step(self, offsets, what):
        """Each read is the clock's error less the time its answer spent between
        being built and arriving; that time only grows on a loaded machine. So no
        read may be ahead of the master's clock by more than the slack, and the
        read that came soonest (the largest) must be within the slack too."""
        shown = ", ".join("%+.1f ms" % (o * 1000) for o in offsets)
        for o in offsets:
            self.assertLessEqual(o, SLACK, "%s: read less the master's clock: %s" % (what, shown))
        self.assertGreaterEqual(max(offsets), -SLACK, "%s: read less the master's clock: %s" % (what, shown))

    def check_paths(self, reader, paths):
        """Sets the clock over each (name, master) in turn, each time an hour
        further ahead, and reads it over `reader`."""
        for k, (what, m) in enumerate(paths):
            lead = 3600 * (k + 1)
            with self.subTest(what):
                kept = self.set_clock(m, lead, what)
                self.assert_in_step(self.read_offsets(reader, kept), "set over the " + what)

    def serve(self, t, *settings):
        commission(t.root, "E15=%d" % t.port_104, "E34=2", *settings)
        self.addCleanup(t.stop)
        ours, far = t.serial_port("ttyAS6")
        self.addCleanup(os.close, far)
        return ours

    def test_plain_network_and_serial_line(self):
        t = Terminal()
        line = self.serve(t)
        t.start()
        t.wait_main_loop()
        pcap = Pcap(t.path("/tmp/clock.pcap"))
        self.addCleanup(pcap.close)
        net = Plain(connect(lambda: Master(t.port_104, pcap)))
        self.addCleanup(net.close)
        serial = Plain(Master.over(PtySocket(line), pcap))

        self.assertTrue(net.start(), "STARTDT on the network")
        self.assertTrue(serial.start(), "STARTDT on the serial line")
        self.check_paths(net, [("network", net), ("serial line", serial)])

    def test_secured_network_and_serial_line(self):
        t = Terminal()
        ks = KeySet(os.path.join(t.root, "keys"))
        ks.sm2_key("master.key", "peer_1.pub.pem")
        ks.sm2_key("gateway.key", "peer_3.pub.pem")
        sm4_key = ks.sm4_key("sm4_master.key")
        line = self.serve(t, "C30=2")
        start_chip(BUILD, t, ks.d)
        time.sleep(0.3)
        t.start()
        t.wait_main_loop()
        device_pub = t.path("/esam/device.pub.pem")
        net = Secured(connect(lambda: SecMaster(t.port_104, ks, sm4_key)), ks, device_pub)
        self.addCleanup(net.close)
        serial = Secured(line_master(line, sm4_key), ks, device_pub)

        self.assertTrue(net.start(), "STARTDT on the network")
        self.assertTrue(serial.start(), "STARTDT on the serial line")
        self.check_paths(net, [("secured network", net), ("secured serial line", serial)])


if __name__ == "__main__":
    unittest.main()
