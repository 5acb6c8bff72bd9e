"""IEC 60870-5-101 on a serial line of the whole terminal: channel 0
("/dev/ttyAS6") is a pseudo-terminal; a master written from the standard
(FT1.2 frames, two-byte link address, cause and common address) resets the
link, polls, interrogates and reads the clock, checking every frame's sum. The
frames of both directions are then written to a capture and decoded by
tshark's IEC 101 dissector: none may be malformed. Prints the poll-to-answer
times (p50, p99)."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import BUILD, Terminal, decode_101, ft12_take, line_read  # noqa: E402

ADDR = 1


def checksum(b):
    return sum(b) & 0xFF


def fixed(ctrl):
    u = bytes([ctrl, ADDR & 0xFF, ADDR >> 8])
    return b"\x10" + u + bytes([checksum(u)]) + b"\x16"


def var(ctrl, ti, vsq, cot, obj):
    u = bytes([ctrl, ADDR & 0xFF, ADDR >> 8, ti, vsq, cot, 0, ADDR & 0xFF, ADDR >> 8]) + bytes(obj)
    return bytes([0x68, len(u), len(u), 0x68]) + u + bytes([checksum(u), 0x16])


class Line:
    """The master's end of the pseudo-terminal, split into FT1.2 frames."""

    def __init__(self, fd):
        self.fd = fd
        self.buf = b""
        self.log = []   # (direction, frame)

    def send(self, frame):
        self.log.append(("m", frame))
        os.write(self.fd, frame)

    def _fill(self, timeout):
        data = line_read(self.fd, timeout)
        if data is None:
            return False
        self.buf += data
        return True

    def frame(self, timeout=3.0):
        deadline = time.monotonic() + timeout
        while True:
            f = self._take()
            if f is not None:
                self.log.append(("o", f))
                return f
            left = deadline - time.monotonic()
            if left <= 0 or not self._fill(left):
                return None

    def _take(self):
        f, self.buf = ft12_take(self.buf, 2)
        return f

    def ask(self, frame, timeout=3.0):
        self.send(frame)
        return self.frame(timeout)


class Iec101SerialTest(unittest.TestCase):
    def test_unbalanced_master_on_channel_0(self):
        with Terminal() as t:
            subprocess.run([os.path.join(BUILD, "setwriter"), "E15=%d" % t.port_104, "E34=0", "E6=0"],
                           env=t.env, check=True, stdout=subprocess.DEVNULL)
            master, slave = t.serial_port("ttyAS6")
            t.start()
            line = Line(master)
            try:
                self.assertTrue(t.out.wait_for("主循环启动...", 30), t.out.text()[-2000:])
                # Status of link in state 0; a class poll there is not answered.
                f = None
                deadline = time.monotonic() + 10
                while f is None and time.monotonic() < deadline:
                    f = line.ask(fixed(0x49), 1.0)
                self.assertEqual(f, bytes.fromhex("100b01000c16"))
                self.assertIsNone(line.ask(fixed(0x5B), 1.0))
                # Reset of remote link, then the end of initialisation.
                self.assertEqual(line.ask(fixed(0x40)), bytes.fromhex("1020010021 16".replace(" ", "")))
                self.assertEqual(line.ask(fixed(0x7A)),
                                 bytes.fromhex("680c0c68080100460104000100000000 5516".replace(" ", "")))
                self.assertTrue(t.out.wait_for("IEC101(0) state: 0 => 3!", 5))
                fcb = 0x20

                def poll():
                    nonlocal fcb
                    fcb ^= 0x20
                    return line.ask(fixed(0x5B | fcb))

                # General interrogation: confirm, data with cause 20, termination, no data.
                fcb ^= 0x20
                self.assertEqual(line.ask(var(0x53 | fcb, 100, 1, 6, [0, 0, 20]))[1], 0x20)
                causes = []
                for _ in range(100):
                    f = poll()
                    if f[0] == 0x10:
                        self.assertEqual(f, bytes.fromhex("100901000a16"))
                        break
                    causes.append((f[7], f[9]))
                self.assertEqual(causes[0], (100, 7))
                self.assertEqual(causes[-1], (100, 10))
                self.assertTrue(all(c == 20 for _, c in causes[1:-1]), causes)
                # A repeated poll (same FCB) gets the same bytes.
                a = line.ask(fixed(0x5B | fcb))
                self.assertEqual(a, bytes.fromhex("100901000a16"))
                # Clock read (cause 5) and a command for an address in no row (111).
                fcb ^= 0x20
                line.ask(var(0x53 | fcb, 103, 1, 5, [0, 0] + [0] * 7))
                f = poll()
                self.assertEqual((f[7], f[9]), (103, 5))
                fcb ^= 0x20
                line.ask(var(0x53 | fcb, 45, 1, 6, [0x01, 0x7F, 0x81]))
                f = poll()
                self.assertEqual((f[7], f[9]), (45, 0x6F))
                # Poll-to-answer times.
                times = []
                for _ in range(30):
                    fcb ^= 0x20
                    t0 = time.monotonic()
                    self.assertIsNotNone(line.ask(fixed(0x5B | fcb)))
                    times.append(time.monotonic() - t0)
                times.sort()
                print("poll-to-answer p50 %.1f ms p99 %.1f ms" % (times[len(times) // 2] * 1000,
                                                                  times[-1] * 1000))
            finally:
                os.close(slave)
            decoded = decode_101(self, t.path("/tmp/iec101.pcap"), line.log, "o", 20101)
            if decoded is not None:
                self.assertIn("C_IC_NA_1", decoded)
                self.assertIn("M_EI_NA_1", decoded)


if __name__ == "__main__":
    unittest.main()
