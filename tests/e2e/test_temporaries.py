"""What a power cut leaves beside the terminal's files, and the files of like
names that are a user's own.

The terminal's own temporaries are hidden and beside their file
(".<file>.new.XXXXXX" a fresh file being written, ".<file>.mvtmp.XXXXXX" a
move's, ".<file>.new.<pid>.<n>" an open's of earlier builds); earlier builds
also left visible ones ("<file>.new.XXXXXX", "<file>.mvtmp.XXXXXX") beside the
files they wrote: the recordings, the history files, the stored files of fixed
name. The start removes them before it serves anything, except a move's that
holds a whole file with no other name: that one takes its file's name when the
name is free (so the recording it holds stays whole and is listed), and is left
and told on the console when the name is taken. A file of a like name that the
terminal never writes ("notes.new.backup" beside the recordings,
"pcolcfg.ini.new.backup", a user's hidden file, anything of another user in the
shared /tmp) stays, and is listed and served as any file of its directory: by a
master's directory (IEC 104 type 210, op 1) and read (op 3), and by the
maintenance tool's listing of the recordings (command 48). While the terminal
runs, no temporary standing there is listed or served: a read by such a name is
refused as the read of a missing file is. The frames are built here from the
telegram layouts, not from the terminal's code."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import BUILD, Terminal, serve_104  # noqa: E402
from iec104_master import Master, Pcap, free_port, start_data_transfer, store_parameters, ti_of  # noqa: E402
from test_maintain import open_tool  # noqa: E402

CA = 1
REC = "BAY01_0001_20261219_101500_123"
MOVED = "BAY01_0003_20261219_101700_789"   # its .cfg stands only under a cut move's name
OTHER = "BAY01_0002_20261219_101600_456"
STRANGER = 4321                             # another user of the board's shared /tmp


def head(ti, vsq, cot):
    return bytes([ti, vsq, cot, 0]) + struct.pack("<H", CA)


def pattern(size, k):
    return bytes((i * k + 3) & 0xFF for i in range(size))


def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class TemporariesTest(unittest.TestCase):
    def file_req(self, m, op, body):
        m.send_i(head(210, 1, 6) + bytes(3) + bytes([2, op]) + body)

    def file_ans(self, m, op, timeout=10):
        f = m.expect(lambda x: ti_of(x) == 210 and x[16] == op, timeout)
        self.assertIsNotNone(f, "no file answer op %d\n%s" % (op, self.t.report()))
        return f

    def listdir(self, m, name):
        """The names and sizes of a directory's entries as the terminal lists them."""
        nb = name.encode()
        self.file_req(m, 1, struct.pack("<I", 7) + bytes([len(nb)]) + nb + bytes([0]) + bytes(14))
        names = {}
        while True:
            f = self.file_ans(m, 2)
            pos = 24
            for _ in range(f[23]):
                n = f[pos]
                names[bytes(f[pos + 1:pos + 1 + n]).decode()] = struct.unpack("<I", f[pos + 2 + n:pos + 6 + n])[0]
                pos += 1 + n + 1 + 4 + 7
            if f[17] != 0 or f[22] == 0:   # result, follow-up
                return names

    def read_result(self, m, name):
        """The result of a read's activation (0 served, 1 refused), the read
        itself ended when it was served."""
        nb = name.encode()
        self.file_req(m, 3, bytes([len(nb)]) + nb)
        f = self.file_ans(m, 4)
        if f[17] == 0:
            while self.file_ans(m, 5)[25] != 0:   # segments until the last
                pass
        return f[17]

    def tool_recordings(self, tool):
        """The paths the maintenance tool's listing of the recordings names
        (command 48, three 64-byte names a page)."""
        paths = []
        a = tool.ask([0x8A, 48, 0])
        while True:
            self.assertEqual(a[:2], bytes([0x8A, 0x80 | 48]), a.hex())
            count = (len(a) - 4) // 64
            paths += [a[4 + 64 * i:68 + 64 * i].rstrip(b"\0").decode() for i in range(count)]
            if a[3] == 0:
                return paths
            a = tool.ask([0x8A, 48, 1])

    def test_the_start_removes_only_the_terminals_own_temporaries(self):
        with Terminal(maint_ports=True) as t:
            self.t = t
            port = free_port()
            store_parameters(t, BUILD, E15=port)
            com = t.path("/app/COMTRADE")
            put(os.path.join(com, REC + ".cfg"), pattern(450, 7))
            put(os.path.join(com, REC + ".dat"), pattern(903, 7))
            # A recording whose .cfg a cut move left under the move's name
            # beside its place (its only name: the whole file) and whose .dat
            # was in place already.
            put(os.path.join(com, "." + MOVED + ".cfg.mvtmp.Mv1aBc"), pattern(321, 5))
            put(os.path.join(com, MOVED + ".dat"), pattern(654, 5))

            # A user's files whose names look like temporaries, and a user's
            # hidden file: none is a file the terminal writes there.
            users = {"/app/COMTRADE/notes.new.backup": b"notes", "/app/COMTRADE/readme.mvtmp.readme": b"readme",
                     "/app/data/pcolcfg.ini.new.backup": b"[COM1]", "/app/readme.new.latest": b"latest",
                     "/tmp/my.new.backup": b"mine", "/app/HISTORY/SOE/keep.new.backup": b"keep",
                     "/app/HISTORY/SOE/.notes.tmp": b"hidden notes"}
            for p, data in users.items():
                put(t.path(p), data)
            # In the shared /tmp: a temporary's form, but another user's file.
            theirs = t.path("/tmp/.set_data.bin.new.Th31rs")
            if os.geteuid() == 0:
                put(theirs, b"another user's")
                os.chown(theirs, STRANGER, STRANGER)

            # What cuts left of the terminal's own writes and moves: fresh files
            # (hidden, the earlier builds' visible ones beside a recording, the
            # settings and a history file, an open's of earlier builds), a
            # history rebuild's temporary of earlier builds, and the second
            # name a move cut after its link left while its source stands.
            left = [os.path.join(com, n) for n in ("." + REC + ".dat.new.Qw3rTy", REC + ".dat.new.Qw3rTy",
                                                   OTHER + ".cfg.new.AbC123")]
            left += [t.path(p) for p in ("/app/data/.equ_cfg.bin.new.AbCdEf", "/tmp/set_data.bin.new.AbCdEf",
                                         "/app/data/.iectable.bin.new.4242.7", "/app/HISTORY/SOE/soe.msg.new.AbCdEf",
                                         "/app/HISTORY/SOE/.soe.msg.tmp")]
            for p in left:
                put(p, b"left by a cut")
            source = t.path("/tmp/" + OTHER + ".cfg")
            put(source, b"a move under way")
            second = os.path.join(com, "." + OTHER + ".cfg.mvtmp.Lk2nAm")
            os.link(source, second)
            left.append(second)
            # A move's whole file whose name is taken: kept, never listed.
            taken = os.path.join(com, REC + ".cfg.mvtmp.AbCdEf")
            put(taken, b"a whole file whose name is taken")

            serve_104(t, port)
            text = t.out.text()
            self.assertIn("启动: 删除断电遗留的临时文件%d个" % len(left), text, t.report())
            # Before any thread runs: ahead of the board's first line (the timer,
            # watchdog, print and console threads start after it), while every
            # line is still written out by its caller, in order.
            self.assertLess(text.index("启动: 删除断电遗留的临时文件"), text.index("CCU map Successfull!"), t.report())
            self.assertIn("启动: 断电中断的移动归位文件1个", text, t.report())
            self.assertEqual(text.count(REC + ".cfg.mvtmp.AbCdEf"), 1, t.report())
            for p in left:
                self.assertFalse(os.path.lexists(p), "the start left %s\n%s" % (p, t.report()))
            for p, data in users.items():
                with open(t.path(p), "rb") as f:
                    self.assertEqual(f.read(), data, p)
            if os.geteuid() == 0:
                self.assertTrue(os.path.exists(theirs), "another user's file in /tmp was touched")
            self.assertTrue(os.path.exists(source), "the move's source stays")
            self.assertTrue(os.path.exists(taken), "a whole file is never removed")
            with open(os.path.join(com, MOVED + ".cfg"), "rb") as f:
                self.assertEqual(f.read(), pattern(321, 5), "the cut move's file took its name")
            self.assertTrue(os.path.exists(os.path.join(com, MOVED + ".dat")), "the recording is whole, not a half")

            pcap = Pcap(os.path.join(t.root, "temporaries.pcap"))
            m = Master(port, pcap)
            self.assertIsNotNone(start_data_transfer(m), t.report())
            recordings = {REC + ".cfg": 450, REC + ".dat": 903, MOVED + ".cfg": 321, MOVED + ".dat": 654,
                          "notes.new.backup": 5, "readme.mvtmp.readme": 6}
            self.assertEqual(self.listdir(m, "COMTRADE"), recordings)
            for n in ("notes.new.backup", "readme.mvtmp.readme"):
                self.listdir(m, "COMTRADE")   # a read by a name not BAY... is of the directory listed last
                self.assertEqual(self.read_result(m, n), 0, "a user's file is served: " + n)
            history = self.listdir(m, "HISTORY/SOE")
            self.assertEqual(history.get("keep.new.backup"), 4, history)
            self.assertEqual([n for n in history if n.startswith(".") or ".msg." in n], [], history)

            tool = open_tool(t.port_mt)
            self.assertEqual(sorted(p for p in self.tool_recordings(tool) if p.startswith("/app/COMTRADE/")),
                             sorted("/app/COMTRADE/" + n for n in recordings))
            tool.close()

            # Temporaries standing there while the terminal runs (moves and writes
            # under way, as a master may catch them).
            running = ["." + OTHER + ".cfg.mvtmp.AbCdEf", "." + OTHER + ".dat.new.AbCdEf",
                       OTHER + ".cfg.mvtmp.AbCdEf", REC + ".cfg.new.Zz09aQ"]
            for n in running:
                put(os.path.join(com, n), b"a temporary")
            self.assertEqual(self.listdir(m, "COMTRADE"), recordings)
            missing = self.read_result(m, OTHER + ".cfg")
            self.assertEqual(missing, 1, "a missing recording is refused")
            for n in running + [os.path.basename(taken)]:
                self.listdir(m, "COMTRADE")
                self.assertEqual(self.read_result(m, n), missing, n)
            self.assertEqual(self.read_result(m, REC + ".cfg"), 0, "the recording itself is served")
            m.close()
            pcap.close()


if __name__ == "__main__":
    unittest.main()
