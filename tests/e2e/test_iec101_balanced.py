"""IEC 60870-5-101 balanced transmission on channel 0 of the whole terminal
("/dev/ttyAS6", a pseudo-terminal, "101串口" protocol 1): a master written
from the standard (FT1.2 frames, two-byte link address, cause and common
address) runs the balanced start-up in both directions, acknowledges every
primary frame of the terminal, interrogates, and then selects and executes
single commands on the first remote-control row (switch 1 of the simulated
board): confirmations 7, 7 and the termination 10. Every frame's sum is
checked; the frames of both directions are decoded by tshark's IEC 101
dissector, none malformed."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import BUILD, SOURCE, Terminal, decode_101  # noqa: E402
from test_iec101_serial import Line, fixed, var  # noqa: E402

PRM = 0x40          # primary frame (from the initiating station)
MASTER_ACK = fixed(0x80)   # DIR 1, secondary, positive acknowledgement
ROW = 0x6001        # first remote-control row of the demonstration table

# Switch 1's breaker as in the default scenario; the remote/local input
# (inverted in the configuration) reads remote.
SCENARIO_TAIL = "\ndi 6 off\n"


class Iec101BalancedTest(unittest.TestCase):
    def setUp(self):
        self.fcb = 0x20
        self.pending = []   # primary frames read while waiting for an acknowledgement
        self.seen = []      # every user-data frame of the terminal as primary station

    def ask(self, line, frame, timeout=3.0):
        """Sends a frame; the terminal's secondary answer (its primary frames
        read meanwhile are acknowledged and kept for primaries())."""
        line.send(frame)
        deadline = time.monotonic() + timeout
        while True:
            f = line.frame(max(0.05, deadline - time.monotonic()))
            if f is None:
                return None
            ctrl = f[1] if f[0] == 0x10 else f[4]
            if not ctrl & PRM:
                return f
            line.send(MASTER_ACK)
            if f[0] == 0x68:
                self.pending.append(f)

    def user(self, ti, cot, obj):
        """A master's user-data frame (DIR 1, FCV, the next FCB)."""
        self.fcb ^= 0x20
        return var(0xD3 | self.fcb, ti, 1, cot, obj)

    def primaries(self, line, until, timeout=8.0):
        """Frames of the terminal as primary station, each acknowledged, until
        `until(frame)` holds; the terminal's own acknowledgements are skipped."""
        got = []
        while self.pending:
            f = self.pending.pop(0)
            self.seen.append(f)
            got.append(f)
            if until(f):
                return got
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            f = line.frame(max(0.1, deadline - time.monotonic()))
            if f is None:
                break
            ctrl = f[1] if f[0] == 0x10 else f[4]
            if not ctrl & PRM:
                continue
            line.send(MASTER_ACK)
            if f[0] == 0x68:
                self.seen.append(f)
                got.append(f)
                if until(f):
                    return got
        self.fail("no frame awaited; got %s" % [g.hex() for g in got])

    def command(self, line, sco):
        """A single command on ROW: the terminal's acknowledgement, then its
        command frames up to the confirmation (and, for an execute confirmed,
        the termination): their causes."""
        ack = self.ask(line, self.user(45, 6, [ROW & 0xFF, ROW >> 8, sco]))
        self.assertEqual(ack, bytes.fromhex("100001000116"))
        want_term = not sco & 0x80
        causes = []

        def done(f):
            if f[7] != 45:   # type of the ASDU (after 68 L L 68 C A A)
                return False
            self.assertEqual(f[15], sco, "command byte as received")
            causes.append(f[9] & 0x7F)
            return not want_term or causes[-1] != 7
        self.primaries(line, done)
        return causes

    def test_balanced_start_up_interrogation_and_single_commands(self):
        with Terminal() as t:
            subprocess.run([os.path.join(BUILD, "cfgwriter")], env=t.env, check=True, stdout=subprocess.DEVNULL)
            subprocess.run([os.path.join(BUILD, "setwriter"), "E15=%d" % t.port_104, "E34=1", "E6=0"],
                           env=t.env, check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(SOURCE, "sim", "default.scn")) as f:
                scn = f.read()
            scenario = t.path("/scenario.scn")
            with open(scenario, "w") as f:
                f.write(scn + SCENARIO_TAIL)
            master, slave = t.serial_port("ttyAS6")
            t0 = time.monotonic()
            t.start(sim_args=("-s", scenario))
            line = Line(master)
            try:
                self.assertTrue(t.out.wait_for("主循环启动...", 30), t.out.text()[-2000:])
                # Balanced start-up: our reset of link, the terminal's request of
                # status, our status, the terminal's reset, our acknowledgement.
                f = None
                deadline = time.monotonic() + 10
                while f is None and time.monotonic() < deadline:
                    f = line.ask(fixed(0xC0), 1.0)
                self.assertEqual(f, bytes.fromhex("100001000116"))
                self.assertEqual(line.frame(), bytes.fromhex("104901004a16"))
                self.assertEqual(line.ask(fixed(0x8B)), bytes.fromhex("104001004116"))
                line.send(MASTER_ACK)
                eoi = self.primaries(line, lambda f: f[7] == 70)
                self.assertEqual(eoi[-1][4], 0x73, "primary, FCB set, user data confirmed")
                self.assertEqual(eoi[-1][9], 4)
                # The connection is written to the operation log.
                end = time.monotonic() + 8
                while "101主站连接(1#232)!" not in self.oplog(t) and time.monotonic() < end:
                    time.sleep(0.2)
                self.assertIn("101主站连接(1#232)!", self.oplog(t))
                # General interrogation: confirmation, the points (cause 20), termination.
                self.assertEqual(self.ask(line, self.user(100, 6, [0, 0, 20])), bytes.fromhex("100001000116"))
                gi = self.primaries(line, lambda f: f[7] == 100 and f[9] == 10, 15)
                causes = [f[9] for f in gi if f[7] not in (1, 3, 30, 31) or f[9] != 3]
                self.assertEqual(causes[0], 7)
                self.assertEqual(causes[-1], 10)
                self.assertTrue(all(c == 20 for c in causes[1:-1]), causes)
                # The remote/local input settles 10 s after the start: select
                # (open) until it is confirmed, then execute, then close.
                sel = None
                while time.monotonic() - t0 < 40:
                    sel = self.command(line, 0x80)
                    if sel == [7]:
                        break
                    time.sleep(1.0)
                self.assertEqual(sel, [7], "\n".join(l for l in t.out.text().splitlines() if "遥控" in l))
                self.seen = []
                self.assertEqual(self.command(line, 0x00), [7, 10])
                # The breaker opens: its open position (point 2) comes on, spontaneously.
                if not any(self.point_on(f, 2) for f in self.seen):
                    self.primaries(line, lambda f: self.point_on(f, 2))
                time.sleep(0.5)
                self.assertEqual(self.command(line, 0x81), [7])
                self.assertEqual(self.command(line, 0x01), [7, 10])
                # A double command without a state: refused, never an open.
                time.sleep(0.5)
                self.assertEqual(self.command_double(line, 0x80), [71])
            finally:
                os.close(slave)
            decoded = decode_101(self, t.path("/tmp/iec101b.pcap"), line.log, "o", 20102)
            if decoded is not None:
                self.assertIn("C_SC_NA_1", decoded)

    @staticmethod
    def point_on(f, ioa):
        """A spontaneous single-point frame (type 1 or 30) with `ioa` on."""
        if f[7] not in (1, 30) or f[9] != 3:
            return False
        size = 3 if f[7] == 1 else 10
        pos = 13
        for _ in range(f[8] & 0x7F):
            if (f[pos] | f[pos + 1] << 8) == ioa and f[pos + 2] & 1:
                return True
            pos += size
        return False

    @staticmethod
    def oplog(t):
        try:
            with open(t.path("/app/data/log_operate.txt"), "rb") as f:
                return f.read().decode("gbk", errors="replace")
        except OSError:
            return ""

    def command_double(self, line, dco):
        ack = self.ask(line, self.user(46, 6, [ROW & 0xFF, ROW >> 8, dco]))
        self.assertEqual(ack, bytes.fromhex("100001000116"))
        causes = []

        def done(f):
            if f[7] != 46:
                return False
            causes.append(f[9] & 0x7F)
            return True
        self.primaries(line, done)
        return causes


if __name__ == "__main__":
    unittest.main()
