"""What a power cut leaves beside the terminal's files (the hidden temporary of
a move into place, ".<recording>.cfg.mvtmp.XXXXXX", and the visible ones earlier
builds left, "<recording>.cfg.mvtmp.XXXXXX") is never a file of its directory:
the start removes what a cut left before it serves anything, and a master's
directory of the recordings (IEC 104 type 210, op 1) never names such a name
while one stands there, nor does a read by that name (op 3) serve it: the read
is refused as the read of a missing file is. The frames are built here from the
telegram layouts, not from the terminal's code."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import BUILD, Terminal, serve_104  # noqa: E402
from iec104_master import Master, Pcap, free_port, start_data_transfer, store_parameters, ti_of  # noqa: E402

CA = 1
REC = "BAY01_0001_20261219_101500_123"
OTHER = "BAY01_0002_20261219_101600_456"


def head(ti, vsq, cot):
    return bytes([ti, vsq, cot, 0]) + struct.pack("<H", CA)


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

    def test_temporaries_are_removed_at_start_and_never_listed_nor_served(self):
        with Terminal() as t:
            self.t = t
            port = free_port()
            store_parameters(t, BUILD, E15=port)
            com = t.path("/app/COMTRADE")
            os.makedirs(com, exist_ok=True)
            for ext, size in ((".cfg", 450), (".dat", 903)):
                with open(os.path.join(com, REC + ext), "wb") as f:
                    f.write(bytes((i * 7 + 3) & 0xFF for i in range(size)))
            # What cuts left: a move's hidden temporary, an earlier build's visible
            # ones, and a whole-file write's temporary beside the settings.
            left = [os.path.join(com, n) for n in ("." + OTHER + ".cfg.mvtmp.XyZ123", REC + ".cfg.mvtmp.AbCdEf",
                                                   REC + ".dat.new.Qw3rTy")]
            left.append(t.path("/app/data/.equ_cfg.bin.new.AbCdEf"))
            left.append(t.path("/tmp/set_data.bin.new.AbCdEf"))
            for p in left:
                with open(p, "wb") as f:
                    f.write(b"left by a cut")
            serve_104(t, port)
            self.assertIn("删除断电遗留的临时文件%d个" % len(left), t.out.text())
            for p in left:
                self.assertFalse(os.path.lexists(p), "the start left %s\n%s" % (p, t.report()))
            self.assertTrue(os.path.exists(os.path.join(com, REC + ".cfg")))
            self.assertTrue(os.path.exists(os.path.join(com, REC + ".dat")))

            pcap = Pcap(os.path.join(t.root, "temporaries.pcap"))
            m = Master(port, pcap)
            self.assertIsNotNone(start_data_transfer(m), t.report())
            self.assertEqual(self.listdir(m, "COMTRADE"), {REC + ".cfg": 450, REC + ".dat": 903})

            # Temporaries standing there while the terminal runs (moves and writes
            # under way, as a master may catch them).
            running = ["." + OTHER + ".cfg.mvtmp.AbCdEf", "." + OTHER + ".dat.new.AbCdEf",
                       OTHER + ".cfg.mvtmp.AbCdEf", REC + ".cfg.new.Zz09aQ"]
            for n in running:
                with open(os.path.join(com, n), "wb") as f:
                    f.write(b"a temporary")
            self.assertEqual(self.listdir(m, "COMTRADE"), {REC + ".cfg": 450, REC + ".dat": 903})
            missing = self.read_result(m, OTHER + ".cfg")
            self.assertEqual(missing, 1, "a missing recording is refused")
            for n in running:
                self.listdir(m, "COMTRADE")   # a read by a name not BAY... is of the directory listed last
                self.assertEqual(self.read_result(m, n), missing, n)
            self.assertEqual(self.read_result(m, REC + ".cfg"), 0, "the recording itself is served")
            m.close()
            pcap.close()


if __name__ == "__main__":
    unittest.main()
