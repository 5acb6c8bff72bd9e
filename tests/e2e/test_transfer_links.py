"""Links beside the recordings, tried through the private file transfer of the
whole terminal: over the maintenance port 6008 and over the IEC 101
maintenance line, after the login, the tool lists the recordings (command 48)
and reads each name it placed in "/app/COMTRADE/" (type 137). Two recordings
of the directory and a field-mode recording (in "/app/data/data/" behind a
link of the same name) are listed and served whole; a symbolic link to the
host's "/etc/passwd" or to the terminal's secrets, a hard link to the secrets,
a link to a directory, a directory and a pipe are neither listed nor served.
An IEC 104 master's directory request (type 210) lists the same three
recordings and nothing else. A table row's file that is a link to a key or to
the maintenance password beside it is not served over either carrier, nor is
a key by its own name; the rows' real files are. Everything the test makes
lies in the terminal's private root."""
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import Terminal, serve_104  # noqa: E402
from iec104_master import Master, Pcap, start_data_transfer, ti_of  # noqa: E402
from test_iec101_file import LOGIN, MaintenanceMaster, maintenance_line  # noqa: E402
from test_maintain import login_req, open_tool  # noqa: E402

OWN = "BAY01_0001_20261219_101500_123.cfg"
FIELD = "BAY01_0002_20261219_101500_123.cfg"
PASSWD = "BAY01_0003_20261219_101500_123.cfg"
SECRET = "BAY01_0004_20261219_101500_123.cfg"
HARD = "BAY01_0005_20261219_101500_123.cfg"
DIRECTORY = "BAY01_0006_20261219_101500_123.cfg"
SUBDIR = "BAY01_0007_20261219_101500_123.cfg"
PIPE = "BAY01_0008_20261219_101500_123.cfg"
OWN2 = "BAY01_0009_20261219_101500_123.cfg"
# Rows of the transferable-file table made links to a key or to the maintenance
# password beside them.
ROW_LINKS = (("fixset.csv", "/app/data/sm2key0.bin"), ("vir_mix_table.csv", "/app/data/mt_pwd.bin"),
             ("iectable.bin", "/app/data/mt_pwd.bin"))


def place(t):
    """The names of "/app/COMTRADE/" and what reading each must give (None:
    refused). Placed once the recorder has tidied the directory at its start."""
    comtrade = t.path("/app/COMTRADE")
    deadline = time.monotonic() + 10
    while not os.path.isdir(comtrade) and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(1)
    own = b"own recording\r\n" * 30
    with open(os.path.join(comtrade, OWN), "wb") as f:
        f.write(own)
    field = b"field-mode recording\r\n" * 20
    data = t.path("/app/data/data")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, FIELD), "wb") as f:
        f.write(field)
    os.symlink(os.path.join(data, FIELD), os.path.join(comtrade, FIELD))
    secret = t.path("/app/data/secret/hmi_secret.bin")
    os.symlink("/etc/passwd", os.path.join(comtrade, PASSWD))
    os.symlink(secret, os.path.join(comtrade, SECRET))
    os.link(secret, os.path.join(comtrade, HARD))
    os.symlink(t.path("/app/data"), os.path.join(comtrade, DIRECTORY))
    os.mkdir(os.path.join(comtrade, SUBDIR))
    os.mkfifo(os.path.join(comtrade, PIPE))
    own2 = b"second recording\r\n" * 12
    with open(os.path.join(comtrade, OWN2), "wb") as f:
        f.write(own2)
    return {OWN: own, FIELD: field, PASSWD: None, SECRET: None, HARD: None, DIRECTORY: None, SUBDIR: None,
            PIPE: None, OWN2: own2}


def place_row_links(t):
    """A key written beside the rows, then each row of ROW_LINKS a link to its
    target; what reading each name must give (None: refused)."""
    data = t.path("/app/data")
    with open(os.path.join(data, "sm2key0.bin"), "wb") as f:
        f.write(b"key material\r\n" * 4)
    assert os.path.isfile(os.path.join(data, "mt_pwd.bin")), "the terminal's maintenance password"
    for name, target in ROW_LINKS:
        at = os.path.join(data, name)
        if os.path.lexists(at):
            os.remove(at)
        os.symlink(t.path(target), at)
    return dict({name: None for name, _ in ROW_LINKS}, **{"sm2key0.bin": None})


def place_real_rows(t):
    """The rows of ROW_LINKS made real files again; what reading each gives."""
    out = {}
    for name, _ in ROW_LINKS:
        at = t.path("/app/data/" + name)
        os.remove(at)
        out[name] = ("the real %s\r\n" % name).encode() * 9
        with open(at, "wb") as f:
            f.write(out[name])
    return out


class Links:
    """The tool's side over one carrier: `ask` sends one request (type byte,
    command, data) and gives the answer from its type byte on."""

    def __init__(self, test, ask):
        self.test, self.ask = test, ask

    def listing(self):
        """Command 48's paths, page after page (three a page)."""
        a = self.ask([0x8A, 48, 0])
        self.test.assertEqual(a[:2], bytes([0x8A, 48 | 0x80]), a.hex())
        total, paths = a[2], []
        while True:
            for i in range((len(a) - 4) // 64):
                paths.append(a[4 + 64 * i:4 + 64 * (i + 1)].rstrip(b"\0").decode())
            if not a[3]:
                break
            a = self.ask([0x8A, 48, 1])
            self.test.assertEqual(a[1], 48 | 0x80, a.hex())
        self.test.assertEqual(len(paths), total, paths)
        return paths

    def read(self, name):
        """The file `name` read whole (command 4, then 6 until its end, then 8);
        None when command 4 refuses it with code 1."""
        self.test.assertEqual(self.ask([0x89, 2])[1], 0x82)
        a = self.ask([0x89, 4] + list(name.encode().ljust(64, b"\0")))
        if a[1] == 0x44:
            self.test.assertEqual(a[66], 1, a.hex())
            return None
        self.test.assertEqual(a[1], 0x84, a.hex())
        length = struct.unpack(">I", a[68:72])[0]
        back = b""
        for off in range(0, length, 200):
            a = self.ask([0x89, 6] + list(struct.pack(">I", off)))
            self.test.assertEqual(a[1], 0x86, a.hex())
            back += a[6:]
        self.test.assertEqual(self.ask([0x89, 8])[1], 0x88)
        return back

    def reads(self, expected):
        for name, want in expected.items():
            self.test.assertEqual(self.read(name), want, name)

    def check(self, expected):
        paths = self.listing()
        for name, want in expected.items():
            if want is None:
                self.test.assertNotIn("/app/COMTRADE/" + name, paths)
            else:
                self.test.assertIn("/app/COMTRADE/" + name, paths)
        for name, want in expected.items():
            self.test.assertEqual(self.read(name), want, name)


class TransferLinksTest(unittest.TestCase):
    def test_links_over_the_maintenance_port(self):
        with Terminal(maint_ports=True) as t:
            t.start()
            t.wait_main_loop(40)
            expected = place(t)
            tool = open_tool(t.port_mt)
            try:
                self.assertEqual(tool.ask(login_req())[1], 0xB4)
                links = Links(self, tool.ask)
                links.check(expected)
                links.reads(place_row_links(t))
                links.reads(place_real_rows(t))
            finally:
                tool.close()
            t.halt()

    def test_links_over_the_iec101_maintenance_line(self):
        with Terminal() as t:
            master, slave = maintenance_line(t)
            t.start()
            m = MaintenanceMaster(self, t, master)
            try:
                m.start()
                expected = place(t)
                self.assertEqual(m.ask(LOGIN)[1], 0xB4)
                links = Links(self, m.ask)
                links.check(expected)
                links.reads(place_row_links(t))
                links.reads(place_real_rows(t))
            finally:
                os.close(slave)
            t.halt()

    def test_directory_over_iec104(self):
        """Type 210, op 1 for "COMTRADE": the names and sizes of every reply."""
        with Terminal() as t:
            serve_104(t, t.port_104)
            expected = place(t)
            cap = Pcap(t.path("/tmp/links.pcap"))
            m = Master(t.port_104, cap)
            try:
                self.assertIsNotNone(start_data_transfer(m))
                name = b"COMTRADE"
                m.send_i(bytes([210, 1, 6, 0, 1, 0, 0, 0, 0, 2, 1]) + struct.pack("<I", 7) + bytes([len(name)]) +
                         name + bytes([0]) + bytes(14))
                listed = {}
                while True:
                    f = m.expect(lambda x: ti_of(x) == 210 and x[16] == 2, 5)
                    self.assertIsNotNone(f, t.out.text()[-3000:])
                    self.assertEqual(f[17], 0, "result")
                    pos = 24
                    for _ in range(f[23]):
                        n = f[pos]
                        listed[bytes(f[pos + 1:pos + 1 + n]).decode()] = struct.unpack(
                            "<I", f[pos + 2 + n:pos + 6 + n])[0]
                        pos += 1 + n + 1 + 4 + 7
                    self.assertEqual(pos, len(f))
                    if f[22] == 0:
                        break
                self.assertEqual(listed, {n: len(w) for n, w in expected.items() if w is not None})
            finally:
                m.close()
                cap.close()
            t.halt()


if __name__ == "__main__":
    unittest.main()
