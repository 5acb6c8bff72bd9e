"""Links at the staged names in "/tmp/", tried on the whole terminal over the
maintenance port 6008 after the login. An upload of "changelog.txt" (type 137)
with a symbolic link or a hard link to a file outside the terminal's
directories standing at "/tmp/changelog.txt" replaces the link: the file
outside keeps its bytes and the upload is installed as a file of its own. A
file that another process (the ftp service) put in "/tmp/" is installed by
command 3 when it is a plain file, and refused (R25 0x06) when it is a link
or a second name of another file; the installed file then stays as it was.
Everything the test makes lies in the terminal's private root."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import Terminal  # noqa: E402
from test_iec101_file import crc16  # noqa: E402
from test_maintain import login_req, open_tool  # noqa: E402

NAME = "changelog.txt"
OUTSIDE = b"not the terminal's\n"


def with_crc(body):
    c = crc16(body)
    return body + bytes([c & 0xFF, c >> 8])


class StagedLinksTest(unittest.TestCase):
    def upload(self, tool, content):
        """A whole type-137 write of NAME; the write end's answer."""
        self.assertEqual(tool.ask([0x89, 1])[1], 0x81)
        name = list(NAME.encode().ljust(64, b"\0"))
        a = tool.ask([0x89, 3] + name + list(struct.pack(">HIH", 7, len(content), crc16(content))))
        self.assertEqual(a[1], 0x83, a.hex())
        for off in range(0, len(content), 200):
            a = tool.ask([0x89, 5] + list(struct.pack(">I", off)) + list(content[off:off + 200]))
            self.assertEqual(a[1], 0x85, a.hex())
        return tool.ask([0x89, 7, 0])

    def install(self, tool):
        """Command 3 of NAME (kind 7); (R1, R25)."""
        req = [0x8A, 3, 0] + list(NAME.encode())
        req += [0] * (23 - len(req)) + [7, 0, 0, 0]
        a = tool.ask(req)
        self.assertEqual(len(a), 26, a.hex())
        return a[1], a[25]

    def plain_file(self, path):
        st = os.lstat(path)
        return os.path.isfile(path) and not os.path.islink(path) and st.st_nlink == 1

    def test_links_at_the_staged_name(self):
        with Terminal(maint_ports=True) as t:
            t.start()
            t.wait_main_loop(40)
            staged, installed, outside = t.path("/tmp/" + NAME), t.path("/app/" + NAME), t.path("/outside.txt")
            tool = open_tool(t.port_mt)
            try:
                self.assertEqual(tool.ask(login_req())[1], 0xB4)
                self.assertEqual(tool.ask([0x8A, 1])[1], 0x81)
                for plant in (os.symlink, os.link):
                    with open(outside, "wb") as f:
                        f.write(OUTSIDE)
                    if os.path.lexists(staged):
                        os.unlink(staged)
                    plant(outside, staged)
                    content = with_crc(("uploaded over %s\n" % plant.__name__).encode() * 20)
                    a = self.upload(tool, content)
                    self.assertEqual(a[1], 0x87, (plant.__name__, a.hex()))
                    with open(outside, "rb") as f:
                        self.assertEqual(f.read(), OUTSIDE, plant.__name__)
                    self.assertTrue(self.plain_file(installed), plant.__name__)
                    with open(installed, "rb") as f:
                        self.assertEqual(f.read(), content, plant.__name__)
                    self.assertFalse(os.path.lexists(staged), plant.__name__)

                # Put in /tmp by another process: a plain file is installed ...
                placed = with_crc(b"placed by ftp\n" * 10)
                with open(staged, "wb") as f:
                    f.write(placed)
                self.assertEqual(self.install(tool), (0x83, 0))
                with open(installed, "rb") as f:
                    self.assertEqual(f.read(), placed)
                self.assertFalse(os.path.lexists(staged))
                # ... a link or a second name of another file is not.
                linked = with_crc(b"a file of someone else\n" * 10)
                for plant in (os.symlink, os.link):
                    with open(outside, "wb") as f:
                        f.write(linked)
                    plant(outside, staged)
                    self.assertEqual(self.install(tool), (0x43, 0x06), plant.__name__)
                    self.assertTrue(self.plain_file(installed), plant.__name__)
                    with open(installed, "rb") as f:
                        self.assertEqual(f.read(), placed, plant.__name__)
                    with open(outside, "rb") as f:
                        self.assertEqual(f.read(), linked, plant.__name__)
                    os.unlink(staged)
            finally:
                tool.close()
            t.halt()


if __name__ == "__main__":
    unittest.main()
