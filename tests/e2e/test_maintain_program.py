"""A program uploaded by the maintenance tool over its network port against the
whole terminal (`make run`'s script, remote updates allowed by the installer):
the private file transfer (type 137) writes it, the tool's command 3 installs
it. Files that are not a program of this machine, each with a right checksum,
are refused at the write end (code 7), command 3 then has nothing to install
(R25 0x06), a file placed in /tmp by other means is refused by command 3 too,
and the installed program stays byte for byte what it was, each refusal in
the operation log with its reason. The build's small program of this machine
is installed, and the restart the tool asks for runs it: it becomes the
build's terminal again."""
import hashlib
import os
import shutil
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import RunScript, _free_port, commission, private_root, read_log, run_env  # noqa: E402
from program_files import TRANSFER_MAX, crc16, garbage, not_programs, relay, small_program, with_trailer  # noqa: E402
from test_maintain import login_req, open_tool  # noqa: E402

REFUSAL = "/app/plenwick程序升级被拒绝(%s):"


def upload(tool, name, kind, data):
    """A whole write over the private file transfer: the write end's answer."""
    a = tool.ask([0x89, 1])
    assert a[1] == 0x81, a.hex()
    nb = name.encode().ljust(64, b"\0")
    a = tool.ask(list(b"\x89\x03" + nb + struct.pack(">HIH", kind, len(data), crc16(data))))
    if a[1] != 0x83:
        return a
    for off in range(0, len(data), 200):
        a = tool.ask(list(b"\x89\x05" + struct.pack(">I", off) + data[off:off + 200]))
        assert a[1] == 0x85, a.hex()
    return tool.ask([0x89, 7, 0])


def install(tool, name, kind):
    """Command 3 (install) of `name`: (R1, R25)."""
    q = [0x8A, 3, 0] + list(name.encode().ljust(20, b"\0")) + list(struct.pack("<H", kind)) + [0, 0]
    a = tool.ask(q)
    assert len(a) == 26, a.hex()
    return a[1], a[25]


class MaintainProgramTest(unittest.TestCase):
    def start(self, kind):
        """The terminal by `make run`'s script on a fresh root that allows
        remote updates, up to its main loop: (root, the tool's port, run)."""
        root = private_root(kind)
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        commission(root, "U=1")
        mt_port = _free_port()
        run = RunScript(run_env(root, _free_port(), PLENWICK_MT_PORT=str(mt_port)))
        self.addCleanup(run.stop)
        self.assertTrue(run.out.wait_for("主循环启动...", 40), run.out.text()[-3000:])
        return root, mt_port, run

    def test_only_a_program_of_this_machine_is_installed_and_then_run(self):
        root, mt_port, run = self.start("mtprog")
        out = run.out
        prog = os.path.join(root, "app/plenwick")

        def said(mark, needle, timeout=5):
            """Whether the console says `needle` after `mark` (within `timeout` s)."""
            deadline = time.monotonic() + timeout
            while needle not in out.text()[mark:] and time.monotonic() < deadline:
                time.sleep(0.05)
            return needle in out.text()[mark:]

        def digest():
            with open(prog, "rb") as f:
                return hashlib.sha256(f.read()).digest()

        before = digest()
        tool = open_tool(mt_port)
        try:
            self.assertEqual(tool.ask(login_req())[1], 0xB4)
            self.assertEqual(tool.ask([0x8A, 1])[1], 0x81)
            for what, body in not_programs():
                mark = len(out.text())
                self.assertEqual(upload(tool, "plenwick", 5, with_trailer(body)), bytes([0x89, 0x47, 7]), what)
                self.assertEqual(install(tool, "plenwick", 5), (0x43, 0x06), what)
                self.assertTrue(said(mark, REFUSAL % "文件传输"), what)
                self.assertEqual(digest(), before, what)
                self.assertFalse(os.path.exists(prog + "_1"), what)
                self.assertFalse(os.path.exists(os.path.join(root, "tmp/plenwick")), what)
            # A file put in /tmp by other means (ftp, say): command 3 refuses it.
            with open(os.path.join(root, "tmp/plenwick"), "wb") as f:
                f.write(with_trailer(garbage(500, seed=3)))
            mark = len(out.text())
            self.assertEqual(install(tool, "plenwick", 5), (0x43, 0x06))
            self.assertTrue(said(mark, REFUSAL % "维护工具"), out.text()[mark:])
            self.assertEqual(digest(), before)
            op_log = os.path.join(root, "app/data/log_operate.txt")
            deadline = time.monotonic() + 5
            while sum(REFUSAL % "文件传输" in ln for ln in read_log(op_log)) < 4 and time.monotonic() < deadline:
                time.sleep(0.2)
            lines = read_log(op_log)
            self.assertEqual(sum(REFUSAL % "文件传输" in ln for ln in lines), 4, lines[-10:])
            self.assertTrue(any(REFUSAL % "维护工具" in ln for ln in lines), lines[-10:])

            # The build's small program: installed by command 3 from /tmp, and
            # over the file transfer, then run by the restart.
            good = with_trailer(relay())
            self.assertLess(len(good), TRANSFER_MAX)
            with open(os.path.join(root, "tmp/plenwick"), "wb") as f:
                f.write(good)
            self.assertEqual(install(tool, "plenwick", 5), (0x83, 0))
            with open(prog, "rb") as f:
                self.assertEqual(f.read(), good)
            os.unlink(prog)
            self.assertEqual(upload(tool, "plenwick", 5, good), bytes([0x89, 0x87]))
            with open(prog, "rb") as f:
                self.assertEqual(f.read(), good)
            self.assertTrue(os.access(prog, os.X_OK))
            mark = len(out.text())
            tool.s.sendall(bytes([0x68, 5, 5, 0x68, 0x53, 0x01, 0x89, 7, 1, (0x53 + 1 + 0x89 + 7 + 1) & 0xFF, 0x16]))
            # The tool stays until the restart: a login ends with its client, and a
            # loaded main loop may take the command only after a hasty close.
            self.assertTrue(out.wait_for("run: the terminal asked for a restart", 30), out.text()[mark:][-3000:])
        finally:
            tool.close()
        self.assertTrue(out.wait_for("plenwick_relay:", 30), out.text()[mark:][-3000:])
        deadline = time.monotonic() + 40
        while out.text()[mark:].count("主循环启动...") < 1 and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertIn("主循环启动...", out.text()[mark:], out.text()[mark:][-3000:])
        self.assertIsNone(run.proc.poll())

    def test_a_file_renamed_onto_the_staged_name_is_never_installed(self):
        """A second process in the terminal's /tmp renames garbage (with a
        right checksum) onto the staged name as fast as it can while programs
        are uploaded and installed: the write end installs the uploaded bytes
        every time, and command 3 installs what it took or nothing, never the
        garbage."""
        root, mt_port, run = self.start("mtswap")
        prog = os.path.join(root, "app/plenwick")
        staged = os.path.join(root, "tmp/plenwick")
        bad = with_trailer(garbage(4000, seed=9))
        stop = threading.Event()
        swaps = [0]

        def swapper():
            side = staged + ".other"
            while not stop.is_set():
                with open(side, "wb") as f:
                    f.write(bad)
                os.rename(side, staged)
                swaps[0] += 1

        tool = open_tool(mt_port)
        worker = threading.Thread(target=swapper)
        try:
            self.assertEqual(tool.ask(login_req())[1], 0xB4)
            self.assertEqual(tool.ask([0x8A, 1])[1], 0x81)
            worker.start()
            for i in range(12):
                good = with_trailer(small_program(b"upload %d " % i * 200))
                self.assertEqual(upload(tool, "plenwick", 5, good), bytes([0x89, 0x87]), i)
                with open(prog, "rb") as f:
                    self.assertEqual(f.read(), good, "%d: the write end installed another file" % i)
                # Command 3 (over the network it does not see the write's
                # mark) takes whatever stands at the staged name now.
                r1, r25 = install(tool, "plenwick", 5)
                with open(prog, "rb") as f:
                    now = f.read()
                self.assertNotEqual(now, bad, "%d: command 3 installed the garbage (%x/%x)" % (i, r1, r25))
                self.assertEqual((r1, r25), (0x43, 0x06), i)
                self.assertEqual(now, good, i)
        finally:
            stop.set()
            if worker.is_alive():
                worker.join()
            tool.close()
        self.assertGreater(swaps[0], 100)
        self.assertIsNone(run.proc.poll())


if __name__ == "__main__":
    unittest.main()
