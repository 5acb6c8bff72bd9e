"""Links beside the recordings, tried through the private file transfer of the
whole terminal: over the maintenance port 6008 and over the IEC 101
maintenance line, after the login, the tool lists the recordings (command 48)
and reads each name it placed in "/app/COMTRADE/" (type 137). A recording of
the directory and a field-mode recording (in "/app/data/data/" behind a link
of the same name) are listed and served whole; a symbolic link to the host's
"/etc/passwd" or to the terminal's secrets, a hard link to the secrets and a
link to a directory are neither listed nor served. Everything the test makes
lies in the terminal's private root."""
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import Terminal  # noqa: E402
from test_iec101_file import LOGIN, MaintenanceMaster, maintenance_line  # noqa: E402
from test_maintain import login_req, open_tool  # noqa: E402

OWN = "BAY01_0001_20261219_101500_123.cfg"
FIELD = "BAY01_0002_20261219_101500_123.cfg"
PASSWD = "BAY01_0003_20261219_101500_123.cfg"
SECRET = "BAY01_0004_20261219_101500_123.cfg"
HARD = "BAY01_0005_20261219_101500_123.cfg"
DIRECTORY = "BAY01_0006_20261219_101500_123.cfg"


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
    return {OWN: own, FIELD: field, PASSWD: None, SECRET: None, HARD: None, DIRECTORY: None}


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
                Links(self, tool.ask).check(expected)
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
                Links(self, m.ask).check(expected)
            finally:
                os.close(slave)
            t.halt()


if __name__ == "__main__":
    unittest.main()
