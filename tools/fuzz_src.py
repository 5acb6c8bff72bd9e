#!/usr/bin/python3
"""Mirrors the source tree into a copy whose texts are already GBK, for clang.

The product is compiled by g++ with -fexec-charset=GBK, so every text it prints
or stores is GBK and the fixed-size arrays that hold them are sized for GBK.
clang has no such option (its execution character set is UTF-8 only), so the
fuzzing build compiles a copy of the tree in which every non-ASCII character of
a string or character literal is written as octal escapes of its GBK bytes.
The compiled bytes are then the very bytes g++ produces. Non-ASCII characters
outside literals (comments only: identifiers are ASCII) become '?', so no GBK
trail byte 0x5C can turn into a line continuation or an escape.

Usage: fuzz_src.py SOURCE_DIR MIRROR_DIR
Only files whose source is newer than their copy are rewritten, so the build
behind the mirror stays incremental.
"""
import os
import shutil
import sys

SKIP_DIRS = {".git", "build", "run", "__pycache__"}
C_SUFFIXES = (".cpp", ".h", ".hpp", ".c", ".cc")


def escape_literal_char(ch):
    if ord(ch) < 0x80:
        return ch
    try:
        data = ch.encode("gbk")
    except UnicodeEncodeError:
        raise SystemExit(f"fuzz_src: {ch!r} has no GBK form")
    return "".join(f"\\{b:03o}" for b in data)


def transcode(text):
    """Returns the text with literals escaped to GBK and comments made ASCII."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append("".join(ch if ord(ch) < 0x80 else "?" for ch in text[i:j]))
            i = j
        elif c == "/" and i + 1 < n and text[i + 1] == "*":
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ord(ch) < 0x80 else "?" for ch in text[i:j]))
            i = j
        elif c in "\"'":
            # A literal: copy escapes as they stand, escape non-ASCII characters.
            out.append(c)
            i += 1
            while i < n and text[i] != c and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n:
                    out.append(text[i:i + 2])
                    i += 2
                    continue
                out.append(escape_literal_char(text[i]))
                i += 1
            if i < n and text[i] == c:
                out.append(c)
                i += 1
        else:
            out.append(c if ord(c) < 0x80 else "?")
            i += 1
    return "".join(out)


def mirror(src, dst):
    for root, dirs, files in os.walk(src):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS]
        rel = os.path.relpath(root, src)
        out_dir = os.path.join(dst, rel)
        os.makedirs(out_dir, exist_ok=True)
        for name in files:
            s = os.path.join(root, name)
            d = os.path.join(out_dir, name)
            if os.path.exists(d) and os.path.getmtime(d) >= os.path.getmtime(s):
                continue
            if name.endswith(C_SUFFIXES):
                with open(s, encoding="utf-8") as f:
                    text = transcode(f.read())
                tmp = d + ".tmp"
                with open(tmp, "w", encoding="ascii", newline="") as f:
                    f.write(text)
                os.replace(tmp, d)
            else:
                shutil.copy2(s, d)


def prune(src, dst):
    """Deletes copies whose source is gone, so a removed module is not compiled."""
    for root, dirs, files in os.walk(dst):
        rel = os.path.relpath(root, dst)
        for name in files:
            if not os.path.exists(os.path.join(src, rel, name)):
                os.remove(os.path.join(root, name))


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-4], file=sys.stderr)
        return 2
    src, dst = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    mirror(src, dst)
    prune(src, dst)
    return 0


if __name__ == "__main__":
    sys.exit(main())
