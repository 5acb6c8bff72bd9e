#!/usr/bin/python3
"""Proves that a test run leaves the host alone: every test works under its own
private root, so no file the terminal names in /tmp may appear in the host's
/tmp during the run, and nothing may appear under the host's /app.

  host_guard.py snapshot STATE SOURCE   before the first test (ctest fixture set-up)
  host_guard.py check STATE SOURCE      after the last one (its clean-up); exit 1 on a find

The names are taken from the terminal's own sources at run time: every fixed
"/tmp/..." path of the product (a printf pattern such as "rmtfile_%d" stands
for every name it yields) and every row of the private file transfer's table,
since an upload is staged as /tmp/<its name>. An entry counts when it was not
there at the snapshot or is no longer the same file (another inode, another
modification time).
"""
import fnmatch
import json
import os
import re
import sys

PRODUCT_DIRS = ("app", "app_public", "quorlet", "vurn_public", "platform")
HOST_TMP = "/tmp"
HOST_APP = "/app"


def product_names(source):
    """Glob patterns of the names the terminal gives entries of /tmp."""
    fixed = re.compile(r'"/tmp/([^"/]+)/?"')
    table_row = re.compile(r'\{\s*"([^"]+)",\s*"/')
    pats = set()
    for d in PRODUCT_DIRS:
        for root, _dirs, files in os.walk(os.path.join(source, d)):
            for name in files:
                if not name.endswith((".cpp", ".h")):
                    continue
                with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for m in fixed.finditer(text):
                    pats.add(re.sub(r"%[-0-9.]*[a-z]+", "*", m.group(1)))
                if name == "iec_transfile.cpp":
                    pats.update(m.group(1) for m in table_row.finditer(text))
    # A pattern that is nothing but a placeholder names no particular file.
    return sorted(p for p in pats if p.strip("*"))


def entry(path):
    try:
        st = os.lstat(path)
    except OSError:
        return None
    return [st.st_ino, st.st_mtime_ns]


def state(source):
    pats = product_names(source)
    tmp = {}
    try:
        names = os.listdir(HOST_TMP)
    except OSError:
        names = []
    for n in names:
        if any(fnmatch.fnmatchcase(n, p) for p in pats):
            e = entry(os.path.join(HOST_TMP, n))
            if e is not None:
                tmp[n] = e
    app = {}
    if os.path.lexists(HOST_APP):
        app[HOST_APP] = entry(HOST_APP)
        for root, dirs, files in os.walk(HOST_APP):
            for n in dirs + files:
                p = os.path.join(root, n)
                app[p] = entry(p)
    return {"patterns": pats, "tmp": tmp, "app": app}


def changed(before, after):
    return sorted(k for k, v in after.items() if before.get(k) != v)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("snapshot", "check"):
        print("\n".join(__doc__.strip().splitlines()[4:6]), file=sys.stderr)
        return 2
    mode, state_file, source = sys.argv[1:]
    now = state(source)
    if not now["patterns"]:
        print("host_guard: no product file names found under %s" % source, file=sys.stderr)
        return 2
    if mode == "snapshot":
        with open(state_file, "w", encoding="utf-8") as f:
            json.dump(now, f)
        print("host_guard: %d product names, %d such entries in %s now, %s %s"
              % (len(now["patterns"]), len(now["tmp"]), HOST_TMP, HOST_APP,
                 "present" if now["app"] else "absent"))
        return 0
    try:
        with open(state_file, encoding="utf-8") as f:
            before = json.load(f)
    except OSError:
        print("host_guard: no snapshot %s (the set-up did not run)" % state_file, file=sys.stderr)
        return 1
    bad = ["%s/%s" % (HOST_TMP, n) for n in changed(before["tmp"], now["tmp"])]
    bad += changed(before["app"], now["app"])
    os.unlink(state_file)
    if bad:
        print("host_guard: the run wrote outside its private roots:")
        for p in bad:
            print("  " + p)
        return 1
    print("host_guard: nothing of the terminal's appeared in %s or under %s" % (HOST_TMP, HOST_APP))
    return 0


if __name__ == "__main__":
    sys.exit(main())
