"""The panel simulator's files below a terminal's root, as the whole-process
panel tests read and drive them: panel/screen.txt (the text grid, a line
"yNNN |text|" per pixel row), panel/focus.txt (the reversed runs, "yNNN xNNN
|text|") and panel/keys (one key command a write). Every wait polls the files
until the condition holds, never for a fixed time."""
import os
import re
import time

ENTER, ESC, UP, DOWN, LEFT, RIGHT, PLUS, MINUS = 1, 2, 3, 4, 5, 6, 7, 8
KEY_TIMEOUT = 20.0


def read(root, name):
    """The simulator's file `name` ("" until it is written)."""
    try:
        with open(os.path.join(root, "panel", name), encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def screen(root):
    return read(root, "screen.txt")


def focus(root):
    """The reversed runs: [(y, x, text)]."""
    runs = []
    for line in read(root, "focus.txt").splitlines():
        m = re.match(r"y(\d+) x(\d+) \|(.*)\|$", line)
        if m:
            runs.append((int(m.group(1)), int(m.group(2)), m.group(3)))
    return runs


def focused(root, text):
    return any(text in t for _, _, t in focus(root))


def wait_for(cond, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(0.05)
    return False


def wait_screen(root, text, timeout):
    return wait_for(lambda: text in screen(root), timeout)


class Panel:
    """The panel of the terminal on `root`: what it shows, and keys pressed."""

    def __init__(self, root):
        self.root = root

    def screen(self):
        return screen(self.root)

    def focus(self):
        return focus(self.root)

    def line(self, y):
        """The text of the line at pixel row y."""
        for l in self.screen().splitlines():
            if l.startswith(f"y{y:03d} |"):
                return l[6:-1]
        return ""

    def focused(self, text):
        return focused(self.root, text)

    def wait(self, cond, timeout=KEY_TIMEOUT):
        return wait_for(cond, timeout)

    def key(self, code, until, what):
        """Sends one key and waits for the screen to show what it leads to."""
        with open(os.path.join(self.root, "panel/keys"), "w") as k:
            k.write(f"key {code}\n")
        if not self.wait(until):
            raise AssertionError(f"key {code} ({what}): the screen did not follow\n"
                                 f"{self.screen()}\nfocus {self.focus()}")

    def entry(self, digits, field_y):
        """A password or number entry of `digits` on the line at pixel row field_y:
        Enter starts the edit on "0000", Up steps the cursor digit, Right moves on,
        Enter takes it."""
        def line():
            return self.line(field_y)

        def cursor():
            runs = [r for r in self.focus() if r[0] == field_y]
            return runs[0][1] if runs else -1

        self.key(ENTER, lambda: cursor() >= 0 and "0" * len(digits) in line(), "edit")
        start = cursor()
        shown = ["0"] * len(digits)
        for i, d in enumerate(digits):
            for _ in range(int(d)):
                shown[i] = str(int(shown[i]) + 1)
                want = "".join(shown)
                self.key(UP, lambda w=want: w in line(), f"digit {i + 1} up")
            if i + 1 < len(digits):
                self.key(RIGHT, lambda c=start + i + 1: cursor() == c, f"cursor to {i + 2}")
