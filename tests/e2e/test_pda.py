"""The handheld tool against the whole terminal (`make run`'s script: the
terminal, the co-processor simulator and the panel simulator): the tool speaks
as bus unit 2 through the panel simulator's relay, written from the link's
frame tables. It finds the device by a broadcast, is ignored when it asks for a
change before the password check, logs in, edits and saves an internal setting,
reads the operation event of the save as text, and downloads and uploads a
file, and is refused the point table made a link to the maintenance
password. Prints the bytes per second of both transfers. The bus takes one received
byte per 5 ms step and shares the line with the panel, so a download runs at
some 100 B/s: the download is 1 KiB
unless PLENWICK_E2E_PDA_FULL=1 asks for 20 KiB; the upload is 20 KiB."""
import os
import shutil
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import RunScript, _free_port, private_root, run_env  # noqa: E402

TOOL_ID = b"PLENWICK-PDA-ID-0001"   # the handheld identification of the secrets file's factory values
MASTER = 9043                       # the factory system-maintenance code


def crc16(data):
    """CRC-16/ARC (poly 0xA001 reflected, init 0); the device's check gives 0x5678
    for empty or all-zero input, which these files never are."""
    c = 0
    for b in data:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return c


class PdaTest(unittest.TestCase):
    def test_tool_finds_logs_in_edits_and_moves_files(self):
        root = private_root("pda")
        run = RunScript(run_env(root, _free_port(), PLENWICK_MT_PORT=str(_free_port()),
                                PLENWICK_DEBUG_PORT=str(_free_port())))
        out = run.out
        try:
            self.assertTrue(out.wait_for("主循环启动...", 40), out.text()[-3000:])
            keys = os.path.join(root, "panel/keys")
            tools_txt = os.path.join(root, "panel/tools.txt")

            def relayed():
                # Whole lines only: the simulator may be writing the last one right now.
                with open(tools_txt) as f:
                    text = f.read()
                lines = text.splitlines()
                if text and not text.endswith("\n"):
                    lines.pop()
                return lines

            def send(addr, body):
                with open(keys, "w") as k:
                    k.write("pda " + (struct.pack(">H", addr) + bytes(body)).hex() + "\n")

            def replies(before, count, timeout):
                end = time.monotonic() + timeout
                got = []
                while time.monotonic() < end and len(got) < count:
                    got = [bytes.fromhex(ln[2:]) for ln in relayed()[before:] if ln.startswith("2 ")]
                    if len(got) < count:
                        time.sleep(0.005)
                for f in got:
                    self.assertEqual(f[-1], 0x82, f.hex())
                    self.assertEqual(f[-2], sum(f[4:-2]) & 0xFF, f.hex())
                return [f[4:-2] for f in got]

            def ask(addr, body, timeout=5.0):
                before = len(relayed())
                send(addr, body)
                r = replies(before, 1, timeout)
                if not r:
                    self.fail("no reply to " + bytes(body).hex())
                return r[0]

            # Discovery: a broadcast with the tool's id, answered E1 01 from the station address.
            r = ask(0xFFFF, [97, 0] + list(b"PDA00001"))
            self.assertEqual(r[2:], bytes([0xE1, 1]))
            addr = struct.unpack(">H", r[:2])[0]
            self.assertIn("收到PDA广播信号...", out.text())

            # Without the login a change is refused with the tool's "false" answer.
            self.assertEqual(ask(addr, [102, 2])[2:], bytes([0xE8, 3]))
            self.assertEqual(ask(addr, [99, 4])[2:], bytes([0xE8, 3]))
            self.assertIn("PDA:未登录", out.text())
            # A wrong number is refused; the master code logs in.
            self.assertEqual(ask(addr, [104, 1] + list(struct.pack(">I", 1)))[2:], bytes([0xE8, 3]))
            self.assertEqual(ask(addr, [104, 1] + list(struct.pack(">I", MASTER)))[2:], bytes([0xE8, 1]))

            # The internal settings: count, one item, modify within range, save.
            self.assertEqual(ask(addr, [99, 1, 1])[2:], bytes([0xE3, 1, 1, 78]))
            item = None
            for k in range(78):
                r = ask(addr, [99, 2, 1, k, 1])
                self.assertEqual(len(r), 66)
                self.assertEqual(r[2:6], bytes([0xE3, 2, 1, k]))
                w_type = struct.unpack("<H", r[6:8])[0]
                f_min, f_max, f_def, f_dev, f_new = struct.unpack("<5f", r[46:66])
                if w_type == 2 and f_max > f_min:
                    item = (k, r[6:66], f_min, f_max, f_dev)
                    break
            self.assertIsNotNone(item, "a real-valued internal setting")
            k, rec, f_min, f_max, f_dev = item
            new = f_max if f_dev != f_max else f_min
            rec = rec[:56] + struct.pack("<f", new)
            self.assertEqual(ask(addr, [99, 3, 1, k] + list(rec))[2:], bytes([0xE3, 3, 1, k]))
            self.assertEqual(ask(addr, [99, 4])[2:], bytes([0xE3, 4, 1]))
            r = ask(addr, [99, 2, 1, k, 1])
            self.assertEqual(struct.unpack("<f", r[62:66])[0], struct.unpack("<f", struct.pack("<f", new))[0])

            # The save is the newest operation event, read as text.
            r = ask(addr, [100, 1, 1])
            self.assertEqual(r[2:5], bytes([0xE4, 1, 1]))
            self.assertGreater(struct.unpack("<H", r[5:7])[0], 0)
            deadline = time.monotonic() + 5
            text = ""
            while time.monotonic() < deadline and "内部定值成功" not in text:
                r = ask(addr, [100, 2, 1, 0, 0])
                self.assertEqual(r[2:7], bytes([0xE4, 2, 1, 0, 0]))
                self.assertEqual(r[-1], 0)
                text = r[7:-1].decode("gbk")
                time.sleep(0.1)
            self.assertIn("内部定值成功", text)
            self.assertRegex(text, r"^20\d\d年\d\d月\d+日\r\n\d\d:\d\d:\d\d\.\d\d\d秒\r\n")

            # File transfer: a download to the free slot, then a 20 KiB upload.
            size = 20 * 1024 if os.environ.get("PLENWICK_E2E_PDA_FULL") == "1" else 1024
            body = bytes((i * 31 + 7) & 0xFF for i in range(size - 2))
            data = body + struct.pack("<H", crc16(body))

            def step(q, timeout=5.0):
                r = ask(addr, [103] + list(q), timeout)
                self.assertEqual(r[2:4], bytes([0xE7, 0x20]), r.hex())
                return r[4:]

            self.assertEqual(step([1] + list(TOOL_ID))[0], 0x81)
            name = b"abc.bin"
            info = [3, 10] + list(struct.pack(">IHH", len(data), (len(data) + 199) // 200, crc16(body)))
            info += [len(name)] + list(name.ljust(16, b"\0"))
            self.assertEqual(step(info)[0], 0x83)
            t0 = time.monotonic()
            for off in range(0, len(data), 200):
                chunk = data[off:off + 200]
                r = step([5, len(chunk)] + list(struct.pack(">I", off)) + list(chunk))
                self.assertEqual(r, bytes([0x85, len(chunk)]) + struct.pack(">I", off + len(chunk)))
            down_s = time.monotonic() - t0
            self.assertEqual(step([7, 0]), bytes([0x87]))
            with open(os.path.join(root, "app/tmp.bin"), "rb") as f:
                self.assertEqual(f.read(), data)
            self.assertFalse(os.path.exists(os.path.join(root, "app/abc.bin")))

            # The upload: 20 KiB placed in the free slot's directory.
            ubody = bytes((i * 13 + 1) & 0xFF for i in range(20 * 1024))
            with open(os.path.join(root, "app/tmp.bin"), "wb") as f:
                f.write(ubody)
            self.assertEqual(step([2] + list(TOOL_ID))[0], 0x82)
            r = step([4, 10] + list(b"tmp.bin".ljust(16, b"\0")))
            self.assertEqual(r[0], 0x84)
            self.assertEqual(r[17], 10)
            self.assertEqual(struct.unpack(">IH", r[18:24]), (len(ubody), crc16(ubody)))
            got = b""
            t0 = time.monotonic()
            while True:
                r = step([6, 0] + list(struct.pack(">I", len(got))))
                if r[0] == 0x46:
                    self.assertEqual(r[5], 4)
                    break
                self.assertEqual(r[0], 0x86)
                got += r[5:]
                self.assertEqual(struct.unpack(">I", r[1:5])[0], len(got))
            up_s = time.monotonic() - t0
            self.assertEqual(got, ubody)
            print(f"pda: {len(data) // 1024} KiB download {len(data) / down_s:.0f} B/s, "
                  f"20 KiB upload {len(ubody) / up_s:.0f} B/s")

            # The point table made a link to the maintenance password beside it
            # is refused like a missing file; the real point table is served.
            table = os.path.join(root, "app/data/iectable.bin")
            pwd = os.path.join(root, "app/data/mt_pwd.bin")
            self.assertTrue(os.path.isfile(pwd))
            real = None
            if os.path.isfile(table):
                with open(table, "rb") as f:
                    real = f.read()
            if os.path.lexists(table):
                os.remove(table)
            os.symlink(pwd, table)
            self.assertEqual(step([2] + list(TOOL_ID))[0], 0x82)
            self.assertEqual(step([4, 1] + list(b"iectable.bin".ljust(16, b"\0"))), bytes([0x44, 1]))
            os.remove(table)
            if real is None:
                real = bytes((i * 5 + 3) & 0xFF for i in range(300))
            with open(table, "wb") as f:
                f.write(real)
            self.assertEqual(step([2] + list(TOOL_ID))[0], 0x82)
            r = step([4, 1] + list(b"iectable.bin".ljust(16, b"\0")))
            self.assertEqual((r[0], r[17]), (0x84, 1), r.hex())
            self.assertEqual(struct.unpack(">IH", r[18:24]), (len(real), crc16(real)))

            run.end()
        finally:
            run.kill()
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
