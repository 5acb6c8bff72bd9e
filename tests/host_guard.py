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

The run's own test roots are counted too: a directory plenwick-KIND-TAG-*
(KIND "test" for the unit tests' roots, tests/support/test_root.cpp; "e2e",
"mt", "pda", "session", ... for those of the whole-process tests, all made by
private_root in tests/e2e/e2e_support.py) that is in /tmp at the check and was
not at the snapshot is a root this run left.
TAG is the run's tag (PLENWICK_TEST_RUN, which ctest gives the guard and every
test alike), so the roots of other runs sharing /tmp, made and removed while
this one runs, are never counted; without a tag no root is counted.
PLENWICK_HOST_GUARD_TMP names another directory to look at in place of /tmp
(the guard's own test).
"""
import fnmatch
import json
import os
import re
import stat
import sys

PRODUCT_DIRS = ("app", "app_public", "quorlet", "vurn_public", "platform")
HOST_TMP = os.environ.get("PLENWICK_HOST_GUARD_TMP") or "/tmp"
HOST_APP = "/app"
TAG_CHARS = set("0123456789abcdefghijklmnopqrstuvwxyz")


def run_tag():
    """The run's tag as the tests read it ("" when unset or malformed)."""
    tag = os.environ.get("PLENWICK_TEST_RUN", "")
    return tag if 0 < len(tag) <= 16 and set(tag) <= TAG_CHARS else ""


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


def run_roots(names, tag):
    """{name: inode} of the directories among `names` that are this run's roots;
    one removed while it is looked at (another run's clean-up) is left out."""
    if not tag:
        return {}
    # plenwick-KIND-TAG-suffix: the suffix of a made directory has no dash, so
    # the tag cannot be read out of another run's name.
    own = re.compile(r"plenwick-[a-z0-9]+(?:-[a-z0-9]+)*?-%s-[^-]+\Z" % re.escape(tag))
    roots = {}
    for n in names:
        if not own.match(n):
            continue
        try:
            st = os.lstat(os.path.join(HOST_TMP, n))
        except OSError:
            continue
        if stat.S_ISDIR(st.st_mode):
            roots[n] = st.st_ino
    return roots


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
    tag = run_tag()
    app = {}
    if os.path.lexists(HOST_APP):
        app[HOST_APP] = entry(HOST_APP)
        for root, dirs, files in os.walk(HOST_APP):
            for n in dirs + files:
                p = os.path.join(root, n)
                app[p] = entry(p)
    return {"patterns": pats, "tmp": tmp, "app": app, "tag": tag, "roots": run_roots(names, tag)}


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
        print("host_guard: %d product names, %d such entries in %s now, %s %s; %s"
              % (len(now["patterns"]), len(now["tmp"]), HOST_TMP, HOST_APP,
                 "present" if now["app"] else "absent",
                 "test roots of run %s counted (%d there now)" % (now["tag"], len(now["roots"]))
                 if now["tag"] else "no run tag (PLENWICK_TEST_RUN): test roots not counted"))
        return 0
    try:
        with open(state_file, encoding="utf-8") as f:
            before = json.load(f)
    except OSError:
        print("host_guard: no snapshot %s (the set-up did not run)" % state_file, file=sys.stderr)
        return 1
    bad = ["%s/%s" % (HOST_TMP, n) for n in changed(before["tmp"], now["tmp"])]
    bad += changed(before["app"], now["app"])
    # A root counts when it was not there at the snapshot (by name and inode), and
    # only when the tag is the snapshot's: the set-up and the check are one run.
    tag = before.get("tag", "")
    left = []
    if tag and tag == now["tag"]:
        old = before.get("roots", {})
        left = ["%s/%s" % (HOST_TMP, n) for n, ino in sorted(now["roots"].items()) if old.get(n) != ino]
    os.unlink(state_file)
    if bad:
        print("host_guard: the run wrote outside its private roots:")
        for p in bad:
            print("  " + p)
    if left:
        print("host_guard: the run left test roots behind:")
        for p in left:
            print("  " + p)
    if bad or left:
        return 1
    print("host_guard: nothing of the terminal's appeared in %s or under %s; %s" % (
        HOST_TMP, HOST_APP, "no test root of run %s left" % tag if tag
        else "no run tag (PLENWICK_TEST_RUN): test roots not counted"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
