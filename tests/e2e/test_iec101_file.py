"""The private file transfer (type 137) on the maintenance serial line of the
whole terminal: channel 9 ("/dev/ttyAS1", balanced IEC 101) is a
pseudo-terminal; the master runs the balanced start-up, writes "changelog.txt"
into the device, reads it back, and is refused the key file; with remote
update not allowed it is refused every file that carries code. Every frame's
sum is checked by the master."""
import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import BUILD, Terminal, wait_log  # noqa: E402
from program_files import crc16  # noqa: E402
from test_iec101_serial import Line, checksum, fixed  # noqa: E402

# The line's maintenance login (type 138, command 52) with the factory password.
LOGIN = [138, 52] + [~b & 0xFF for b in b"kq907315@".ljust(16, b" ")] + list(b"tester\0")


def private(ctrl, req):
    u = bytes([ctrl, 1, 0]) + bytes(req)
    return bytes([0x68, len(u), len(u), 0x68]) + u + bytes([checksum(u), 0x16])


def maintenance_line(t):
    """Before `t` starts: channel 9 as the balanced maintenance line on its
    pseudo-terminal; (our end, the far end)."""
    subprocess.run([os.path.join(BUILD, "setwriter"), "E15=%d" % t.port_104, "E61=1"],
                   env=t.env, check=True, stdout=subprocess.DEVNULL)
    return t.serial_port("ttyAS1")


class MaintenanceMaster:
    """The master on the maintenance line: the balanced start-up, then one
    private request (type 137 or 138, command, data) and its answer at a time,
    from the type byte on."""

    def __init__(self, test, terminal, fd):
        self.test, self.t, self.line, self.fcb = test, terminal, Line(fd), 0

    def answer(self, timeout=3.0):
        """The next frame of the terminal that answers us; its own primary
        frames (link start-up, end of initialisation) are confirmed."""
        while True:
            f = self.line.frame(timeout)
            if f is None:
                return None
            ctrl = f[1] if f[0] == 0x10 else f[4]
            if ctrl & 0x40:
                fc = ctrl & 0x0F
                self.line.send(fixed(0x8B if fc == 9 else 0x80))
                continue
            return f

    def start(self):
        t = self.t
        self.test.assertTrue(t.out.wait_for("主循环启动...", 30), t.out.text()[-2000:])
        f = None
        for _ in range(10):
            self.line.send(fixed(0xC0))
            f = self.answer(1.0)
            if f is not None:
                break
        self.test.assertEqual(f, bytes.fromhex("100001000116"))
        # The terminal requests our status and resets our link; answer() confirms.
        self.test.assertIsNone(self.answer(1.5))
        self.test.assertTrue(t.out.wait_for("IEC101(9) state: 2 => 3!", 5), t.out.text()[-1500:])

    def ask(self, req):
        self.fcb ^= 0x20
        self.line.send(private(0xD3 | self.fcb, req))
        f = self.answer()
        self.test.assertIsNotNone(f)
        self.test.assertEqual(f[0], 0x68, f.hex())
        self.test.assertEqual(f[4], 0x08)
        return f[7:-2]


class Iec101FileTest(unittest.TestCase):
    def started_line(self, t):
        """The terminal started with its IEC 101 maintenance line: the line's
        master, its link started (the line is closed when the test ends)."""
        master, slave = maintenance_line(t)
        self.addCleanup(os.close, slave)
        os.makedirs(t.path("/app"), exist_ok=True)
        t.start()
        m = MaintenanceMaster(self, t, master)
        m.start()
        return m

    def test_write_read_and_refusal_on_the_maintenance_line(self):
        with Terminal() as t:
            ask = self.started_line(t).ask
            body = bytes((i * 7) & 0x7F for i in range(430))
            c = crc16(body)
            content = body + bytes([c & 0xFF, c >> 8])
            # Without the line's maintenance login no transfer starts.
            a = ask([137, 1])
            self.assertEqual((a[1], a[2]), (0x41, 0x08), a.hex())
            a = ask(LOGIN)
            self.assertEqual(a[1], 0xB4, a.hex())
            a = ask([137, 1])
            self.assertEqual(a[1], 0x81)
            self.assertTrue(a[2:21] == b"PVD QZ-R512 1.00.01", a)
            name = b"changelog.txt".ljust(64, b"\0")
            a = ask([137, 3] + list(name) + list(struct.pack(">HIH", 7, len(content), crc16(content))))
            self.assertEqual(a[1], 0x83, a.hex())
            for off in range(0, len(content), 200):
                a = ask([137, 5] + list(struct.pack(">I", off)) + list(content[off:off + 200]))
                self.assertEqual(a[1], 0x85)
            a = ask([137, 7, 0])
            self.assertEqual(a[1], 0x87, a.hex())
            with open(t.path("/app/changelog.txt"), "rb") as fh:
                self.assertEqual(fh.read(), content)
            # And back.
            self.assertEqual(ask([137, 2])[1], 0x82)
            a = ask([137, 4] + list(name))
            self.assertEqual(a[1], 0x84)
            length = struct.unpack(">I", a[68:72])[0]
            self.assertEqual(length, len(content))
            back = b""
            for off in range(0, length, 200):
                a = ask([137, 6] + list(struct.pack(">I", off)))
                self.assertEqual(a[1], 0x86)
                back += a[6:]
            self.assertEqual(back, content)
            self.assertEqual(ask([137, 8])[1], 0x88)
            # Key material leaves the device by no tool.
            with open(t.path("/app/data/sm2key0.bin"), "wb") as fh:
                fh.write(b"\x01\x02\x03\x04")
            self.assertEqual(ask([137, 2])[1], 0x82)
            a = ask([137, 4] + list(b"sm2key0.bin".ljust(64, b"\0")))
            self.assertEqual((a[1], a[66]), (0x44, 1))

    def test_code_is_refused_without_the_remote_update_permission(self):
        """Remote update not allowed (the factory state): no row that carries
        code is written (code 1 at the information step, a line in the
        operation log), and a data file's installation does not let command 3
        start the panel program's download (0x17); the data file is written."""
        with Terminal() as t:
            ask = self.started_line(t).ask
            self.assertEqual(ask(LOGIN)[1], 0xB4)

            def info(name, kind, content):
                self.assertEqual(ask([137, 1])[1], 0x81)
                head = struct.pack(">HIH", kind, len(content), crc16(content))
                return ask([137, 3] + list(name.ljust(64, b"\0")) + list(head))

            for name, kind, where in ((b"R512_HMI.bin", 24, "/tmp/"), (b"DIZ-DIDO.elf.bin", 6, "/tmp/"),
                                      (b"gprs_app", 17, "/app/"), (b"m", 7, "/app/"), (b"uImage", 20, "/tmp/")):
                a = info(name, kind, b"code")
                self.assertEqual((a[1], a[66]), (0x43, 1), name)
                self.assertFalse(os.path.exists(t.path(where + name.decode())), name)
                self.assertFalse(os.path.exists(t.path("/tmp/" + name.decode())), name)
            want = ["/tmp/R512_HMI.bin程序升级被拒绝(文件传输):未允许远程升级",
                    "/app/m程序升级被拒绝(文件传输):未允许远程升级"]
            recs = wait_log(t.path("/app/data/log_operate.txt"), want, 5)
            for w in want:
                self.assertTrue(any(w in r for r in recs), (w, recs[-5:]))
            body = b"notes"
            c = crc16(body)
            content = body + bytes([c & 0xFF, c >> 8])
            self.assertEqual(info(b"changelog.txt", 7, content)[1], 0x83)
            self.assertEqual(ask([137, 5] + list(struct.pack(">I", 0)) + list(content))[1], 0x85)
            self.assertEqual(ask([137, 7, 0])[1], 0x87)
            with open(t.path("/app/changelog.txt"), "rb") as fh:
                self.assertEqual(fh.read(), content)
            # The panel program as another process (ftp) leaves it in /tmp.
            prog = bytes(300)
            c = crc16(prog)
            with open(t.path("/tmp/R512_HMI.bin"), "wb") as fh:
                fh.write(bytes(64) + prog + bytes([c >> 8, c & 0xFF]))
            self.assertEqual(ask([138, 1])[1], 0x81)
            a = ask([138, 3, 0] + list(b"R512_HMI.bin".ljust(20, b"\0")) + [24, 0, 0, 0])
            self.assertEqual((a[1], a[25]), (0x43, 0x17), a.hex())


if __name__ == "__main__":
    unittest.main()
