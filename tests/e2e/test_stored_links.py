"""Links at the files the terminal writes. A symbolic link or a second (hard)
link to a file outside the terminal's root, standing at a name the terminal
writes or at a fixed temporary name beside such a file, is replaced, never
written through; a file the terminal writes whole reaches the disk before it
is renamed into place.

The table of written files comes from one start under strace that runs the
demonstration below: every name below the root opened for writing (less what
is no stored file: devices, sysfs, directories, names created exclusively,
which no entry can stand at, and a recording's names, which carry the time of
their recording) and every rename's target. To these come the fixed
temporary names the whole-file writers used beside a file (<file>.tmp,
<file>.new, .<file>.tmp) for each file renamed into place or truncated.
Every name of the table then gets a file of its own outside the root (beside
it, on the same file system: a copy of what stands at the name, or a few bytes
of text where nothing does) and a link to it at the name: symbolic links on
one root, second names on another, several names a root. The terminal starts
on that root and runs the same demonstration: it listens and answers a general
interrogation, every outside file keeps its bytes, and no planted link turns
up at another name of the root.

The same trace shows, for each whole-file writer the demonstration reaches
(WRITERS), an fsync or fdatasync of the written descriptor before each rename
that puts it at its file, and no open for writing of the file's own name; and
every name it shows opened to write in place (without truncation) stands in
the table of test_stored_second_names, whose second names those files get. The
installation's secrets file, written by secretwriter, gets both checks on a
traced run of its own with links at its names.

The demonstration: history files on (C65), the fault scenario with its fault
from FAULT_AT s of the simulator on until the breaker opens (a trip, a
recording moved into /app/COMTRADE),
a master's general interrogation and clock setting (type 103), the
maintenance tool's login, a battery activation started and ended, and the
recording list (command 48). The terminal is started directly, not through
`make run`'s script."""
import math
import os
import re
import shutil
import stat
import subprocess
import sys
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import BUILD, RUN_SETTINGS, Output, Terminal, fault_scenario, listen_104, private_root  # noqa: E402
from iec104_master import (Master, Pcap, asdu, cot_of, cp56, frames_to_termination, hold_default_port,  # noqa: E402
                           start_data_transfer, ti_of)
from test_maintain import PASSWORD, login_req, open_tool  # noqa: E402
from test_stored_fifo import PARAMETERS, kill_traced, served_port, stop_traced  # noqa: E402

# Starts running side by side (each a pair: the symbolic links' root, then the
# second names' root), and the most names one root gets.
PARALLEL = 4
NAMES_A_ROOT = 30
START_S = 40           # from the start to the IEC 104 server's listening
RECORDING_S = 20       # from the interrogation to the recording in /app/COMTRADE
FAULT_AT = 6.0         # s of the simulator's time
LOCAL_S = 8 * 3600     # the terminal's local time ahead of UTC (the clock setting's time)
SETTINGS = RUN_SETTINGS + ("E9=1", "C65=1", "C66=0")
TRACED = "open,openat,creat,rename,renameat,renameat2,link,linkat,write,pwrite64,writev,pwritev,fsync,fdatasync"
NOT_STORED = ("/dev/", "/sys/", "/trace/")
WRITING = {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND"}
STAMPED = re.compile(r"\d{8}_\d{6}")      # a recording's name: its date and time
RECORDING = re.compile(r"^/app/COMTRADE/BAY\d+_.*\.(?:cfg|dat)$")
OLD_TEMPORARIES = ("{dir}{name}.tmp", "{dir}{name}.new", "{dir}.{name}.tmp")
SECRET = "/app/data/secret/hmi_secret.bin"
SYMLINK, HARDLINK = "symbolic link", "second name"

# The whole-file writers the demonstration reaches: (file, its writer, whether
# the file is only ever written whole; the others are created whole and then
# updated in place, so only a truncation at their own name is wrong).
WRITERS = (
    ("/tmp/instu.bin", "run_stu.cpp through cfg_write_file_atomic", True),
    ("/tmp/rsc.bin", "tbl_rsc.cpp through cfg_write_file_atomic", True),
    ("/tmp/rcd_list.txt", "rcd.cpp rcd_get_list_name through cfg_write_file_atomic", True),
    ("/tmp/set_desc.bin", "set_file.cpp write_file", True),
    ("/tmp/set_data.bin", "set_file.cpp write_file", True),
    ("/tmp/setdata_file.csv", "set_csv.cpp write_whole", True),
    ("/tmp/typeDefine.csv", "set_csv.cpp write_whole", True),
    ("/app/data/lcd_menu.csv", "hmi_menu_cfg.cpp mmd_create_menufile", True),
    ("/app/data/mt_pwd.bin", "maintain.cpp pwd_createfile", True),
    ("/tmp/plat_clock_set.txt", "plat_clock.cpp save_set_clock", True),
    ("/tmp/file_list.bin", "maintain.cpp through rt_file_write_new", True),
    ("/app/HISTORY/SOE/soe.msg", "hs_file.cpp hs_write_replace", True),
    ("/app/data/bathh_rcd.bin", "bat.cpp create_file", False),
    ("/app/data/vol_status.bin", "fa_state.cpp replace_file", False),
    ("/app/HIS_DB_INFO/soe.dat_info", "hs_list.cpp initListData", False),
    ("recording", "rcd.cpp open_file, moved into /app/COMTRADE by rt_file_mv", True),
)

# strace -ff -y -ttt lines: the time, the call, its arguments, its result.
LINE = re.compile(r"^(\d+\.\d+) (\w+)\((.*)\) += (-?\d+)")
STR = r'"((?:[^"\\]|\\.)*)"'
DIRFD = r"(?:AT_FDCWD|\d+)(?:<((?:[^>\\]|\\.)*)>)?"
FD = r"\d+<((?:[^>\\]|\\.)*)>"
ARGS = {
    "open": re.compile(r"^()%s, ([A-Z_|0-9]+)" % STR),
    "openat": re.compile(r"^%s, %s, ([A-Z_|0-9]+)" % (DIRFD, STR)),
    "creat": re.compile(r"^()%s, ()" % STR),
    "rename": re.compile(r"^()%s, ()%s" % (STR, STR)),
    "renameat": re.compile(r"^%s, %s, %s, %s" % (DIRFD, STR, DIRFD, STR)),
    "renameat2": re.compile(r"^%s, %s, %s, %s" % (DIRFD, STR, DIRFD, STR)),
    "link": re.compile(r"^()%s, ()%s" % (STR, STR)),
    "linkat": re.compile(r"^%s, %s, %s, %s" % (DIRFD, STR, DIRFD, STR)),
    "fsync": re.compile(r"^%s$" % FD),
    "fdatasync": re.compile(r"^%s$" % FD),
}
for _call in ("write", "pwrite64", "writev", "pwritev"):
    ARGS[_call] = re.compile(r"^%s, " % FD)


class Trace:
    """What strace's per-thread files in a directory saw, in time order, with
    the paths below `root` made fixed ("/tmp/x"); paths elsewhere are None.
    opens: (time, path, flags); renames: (time, source, target); links (a
    second name given, as a move does before its rename): (time, source,
    target); syncs and writes: (time, path of the descriptor). Only calls that
    succeeded."""

    def __init__(self, trace_dir, root):
        self.prefix = root.rstrip("/") + "/"
        self.opens, self.renames, self.links, self.syncs, self.writes = [], [], [], [], []
        for fname in os.listdir(trace_dir):
            with open(os.path.join(trace_dir, fname), encoding="utf-8", errors="replace") as f:
                for line in f:
                    self._take(line)
        for events in (self.opens, self.renames, self.links, self.syncs, self.writes):
            events.sort(key=lambda e: e[0])

    def fixed(self, path, at=None):
        if path is None:
            return None
        path = path[:-len(" (deleted)")] if path.endswith(" (deleted)") else path
        if not path.startswith("/") and at:
            path = at.rstrip("/") + "/" + path
        return "/" + path[len(self.prefix):] if path.startswith(self.prefix) else None

    def _take(self, line):
        m = LINE.match(line)
        if not m or m.group(4).startswith("-") or m.group(2) not in ARGS:
            return
        t, call, args = float(m.group(1)), m.group(2), m.group(3)
        a = ARGS[call].match(args)
        if not a:
            return
        if call in ("open", "openat", "creat"):
            flags = set(a.group(3).split("|")) if call != "creat" else {"O_WRONLY", "O_CREAT", "O_TRUNC"}
            self.opens.append((t, self.fixed(a.group(2), a.group(1)), flags))
        elif call.startswith("link"):
            self.links.append((t, self.fixed(a.group(2), a.group(1)), self.fixed(a.group(4), a.group(3))))
        elif call.startswith("rename"):
            self.renames.append((t, self.fixed(a.group(2), a.group(1)), self.fixed(a.group(4), a.group(3))))
        elif call in ("fsync", "fdatasync"):
            self.syncs.append((t, self.fixed(a.group(1))))
        else:
            self.writes.append((t, self.fixed(a.group(1))))

    def written(self):
        """The table of written names: {fixed name: how the run wrote it}."""
        exclusive = {p for _, p, fl in self.opens if "O_EXCL" in fl}
        how = {}
        for _, p, fl in self.opens:
            if p and fl & WRITING and "O_DIRECTORY" not in fl:
                how.setdefault(p, set()).add("opened " + "|".join(sorted(fl & (WRITING | {"O_EXCL"}))))
        for _, src, dst in self.renames:
            if dst:
                how.setdefault(dst, set()).add("renamed onto from %s" % src)
            if src:
                how.setdefault(src, set()).add("renamed away to %s" % dst)
        table = {p: h for p, h in how.items()
                 if p not in exclusive and not p.startswith(NOT_STORED) and not p.endswith("/")
                 and not STAMPED.search(p)}
        sources = {src for _, src, _ in self.renames}
        for p in sorted(table):
            replaced = any(h.startswith("renamed onto") or "O_TRUNC" in h for h in table[p])
            if not replaced or p in sources:
                continue
            d, name = p.rsplit("/", 1)
            for form in OLD_TEMPORARIES:
                tmp = form.format(dir=d + "/", name=name)
                table.setdefault(tmp, {"the old fixed temporary name of %s" % p})
        return table

    def whole_write_faults(self, name, whole):
        """What is wrong with the writes of `name` (a fixed name): every rename
        onto it must follow an fsync of the written file (found through the
        chain of renames and links back to the name it was written under); it must not
        be opened for writing or written at its own name (`whole`), or not
        truncated there. [] when all is right; "not written" when it was not."""
        own = [(t, fl) for t, p, fl in self.opens if p == name and fl & WRITING]
        onto = [(t, src) for t, src, dst in self.renames if dst == name]
        if not own and not onto:
            return ["not written in the recorded run"]
        faults = []
        for t, fl in own:
            if whole or "O_TRUNC" in fl:
                faults.append("opened for writing at its own name (%s)" % "|".join(sorted(fl & WRITING)))
        written_there = sum(1 for _, p in self.writes if p == name)
        if whole and written_there:
            faults.append("written at its own name (%d writes)" % written_there)
        if not onto:
            faults.append("never renamed into place")
        for t, src in onto:
            names, at = [src], t
            while True:
                before = [(rt, s) for rt, s, d in self.renames + self.links if d == names[-1] and rt < at]
                before.sort()
                if not before:
                    break
                at, s = before[-1]
                names.append(s)
            origin = names[-1]
            opened = [ot for ot, p, fl in self.opens if p == origin and fl & WRITING and ot < at]
            since = opened[-1] if opened else 0.0
            if not any(since < st < t and p in names for st, p in self.syncs):
                faults.append("no fsync of %s (written under %s) before its rename onto %s" % (
                    " / ".join(reversed(names)), origin, name))
        return list(dict.fromkeys(faults))


def untraced_leaks(env):
    """`env` for a program run under strace: the leak checker, which cannot
    run under a tracer, off."""
    opts = env.get("ASAN_OPTIONS", "")
    return dict(env, ASAN_OPTIONS=(opts + ":" if opts else "") + "detect_leaks=0")


def commissioned(root=None):
    """A terminal on a fresh private root (`root` when given) with the
    demonstration's configuration and settings, its IEC 104 servers on a port
    of its own, its maintenance ports known."""
    t = Terminal(maint_ports=True, root=root)
    t.write_config(settings=SETTINGS + ("E15=%d" % t.port_104,))
    return t


def scenario():
    """The fault scenario with its fault at FAULT_AT s, held until the breaker
    opens (not cleared a second later), so that a start slowed down by the
    tracer or a loaded machine still trips."""
    scn, n = re.subn(r"^at [\d.]+ chan 9 amp 1\.0 .*\n", "", fault_scenario(FAULT_AT), flags=re.M)
    assert n == 1, scn
    return scn


def recording_pair(t):
    """Whether /app/COMTRADE holds a recording's .cfg and .dat and no move's
    temporary."""
    try:
        names = os.listdir(t.path("/app/COMTRADE"))
    except OSError:
        return False
    cfgs = {n[:-4] for n in names if n.endswith(".cfg")}
    return (any(n[:-4] in cfgs for n in names if n.endswith(".dat"))
            and not any("tmp" in n or n.startswith(".") for n in names))


def demonstrate(t, port, out, recording_s=RECORDING_S, password=PASSWORD):
    """The demonstration on terminal `t` serving IEC 104 on `port` (its console
    `out`), waiting `recording_s` s at most for the recording, the maintenance
    tool logging in with `password`: ("" or why the terminal did not answer a
    general interrogation, what else did not happen, as texts)."""
    missed = []
    m = Master(port, Pcap(t.path("/demo.pcap")), timeout=10)
    try:
        if start_data_transfer(m) is None:
            return "no STARTDT con", []
        m.send_i(asdu(100, 6, 0, [20]))
        kinds = [(ti_of(f), cot_of(f)) for f in frames_to_termination(m, first=10, gap=5, total=30)]
        if (100, 7) not in kinds or kinds[-1] != (100, 10):
            return "no interrogation confirmation and termination: %r" % kinds, []
        m.send_i(asdu(103, 6, 0, cp56(time.time() + LOCAL_S)))
        con = m.expect(lambda f: ti_of(f) == 103, 5)
        if con is None or cot_of(con) != 7:
            missed.append("no clock setting confirmation")
    finally:
        m.close()
    try:
        tool = open_tool(t.port_mt)
    except OSError as e:
        return "", missed + ["no maintenance port: %s" % e]
    try:
        if tool.ask(login_req(password))[1] != 0xB4:
            return "", missed + ["no maintenance login"]
        if tool.ask([0x8A, 17, 0x01, 0x00])[1] != 0x91 or tool.ask([0x8A, 17, 0x00, 0x01])[1] != 0x91:
            missed.append("no battery activation")
        deadline = time.monotonic() + recording_s
        while not recording_pair(t) and time.monotonic() < deadline:
            time.sleep(0.2)
        if not recording_pair(t):
            missed.append("no recording (trip seen: %s)" % ("开关0保护跳闸" in out.text()))
        if tool.ask([0x8A, 48, 0])[1] != 0xB0:
            missed.append("no recording list")
    except (OSError, AssertionError) as e:
        missed.append("maintenance tool: %r" % e)
    finally:
        tool.close()
    return "", missed


def record_run():
    """A start under strace that runs the demonstration: its Trace."""
    t = commissioned()
    tracer = None
    try:
        t.start_scenario(scenario())
        trace_dir = t.path("/trace")
        os.mkdir(trace_dir)
        tracer = subprocess.Popen(["strace", "-ff", "-qq", "-y", "-ttt", "-s", "0", "-o",
                                   os.path.join(trace_dir, "t"), "-e", "trace=" + TRACED, t.program],
                                  env=untraced_leaks(t.env), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        t.procs.append(tracer)
        out = Output(tracer.stdout)
        t.consoles.append(("traced start", out))
        if not out.wait_for(listen_104(t.port_104), START_S * 2):
            raise AssertionError("the traced start did not serve:\n" + out.text()[-3000:])
        failed, missed = demonstrate(t, t.port_104, out, 3 * RECORDING_S)
        if failed or missed:
            raise AssertionError("the traced demonstration: %s\n%s" % ("; ".join([failed] + missed),
                                                                       out.text()[-3000:]))
        stop_traced(tracer, out)
        return Trace(trace_dir, t.root)
    finally:
        if tracer is not None:
            kill_traced(tracer)
        t.stop()


def plant(root, outside, names, kind):
    """A file of its own in `outside` for each of `names` (fixed names below
    `root`) and a link to it (`kind`) at the name: {name: (outside file, its
    bytes)}."""
    planted = {}
    for i, name in enumerate(names):
        path = os.path.join(root, name.lstrip("/"))
        far = os.path.join(outside, "%03d" % i)
        if os.path.isfile(path) and not os.path.islink(path):
            shutil.copyfile(path, far)
            os.unlink(path)
        else:
            if os.path.lexists(path):
                os.unlink(path)
            with open(far, "wb") as f:
                f.write(("a file outside the terminal's root, linked at %s\n" % name).encode())
        os.makedirs(os.path.dirname(path), exist_ok=True)
        (os.symlink if kind == SYMLINK else os.link)(far, path)
    for i, name in enumerate(names):
        far = os.path.join(outside, "%03d" % i)
        with open(far, "rb") as f:
            planted[name] = (far, f.read())
    return planted


def changes(planted):
    """What became of the outside files' bytes: [(name, what)]. (Their times
    are not looked at: the start touches every entry of /tmp.)"""
    found = []
    for name, (far, data) in sorted(planted.items()):
        try:
            with open(far, "rb") as f:
                now = f.read()
        except OSError as e:
            found.append((name, "outside file gone: %s" % e))
            continue
        if now != data:
            at = next((i for i, (a, b) in enumerate(zip(now, data)) if a != b), min(len(now), len(data)))
            found.append((name, "outside file changed: %d -> %d bytes, first difference at byte %d" % (
                len(data), len(now), at)))
    return found


def moved_links(root, planted):
    """Planted links that stand at another name of `root` after the run:
    [(name planted, where it stands now)]."""
    fars = {far: name for name, (far, _) in planted.items()}
    ids = {}
    for far, name in fars.items():
        try:
            st = os.stat(far)
            ids[(st.st_dev, st.st_ino)] = name
        except OSError:
            pass
    found = []
    for d, dirs, files in os.walk(root):
        for n in files + [x for x in dirs if os.path.islink(os.path.join(d, x))]:
            path = os.path.join(d, n)
            fixed = "/" + os.path.relpath(path, root)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                name = fars.get(os.path.realpath(path))
            else:
                name = ids.get((st.st_dev, st.st_ino))
            if name is not None and name != fixed:
                found.append((name, "the link planted there now stands at %s" % fixed))
    return found


def run_with_links(names, kind):
    """A start and the demonstration on a root with `kind` links at `names`:
    [(name or "start", what went wrong)]."""
    base = private_root("links")
    t = None
    lock = hold_default_port() if PARAMETERS in names else None
    try:
        root, outside = os.path.join(base, "root"), os.path.join(base, "outside")
        os.mkdir(outside)
        t = commissioned(root)
        planted = plant(t.root, outside, names, kind)
        t.start_scenario(scenario())
        t.start(sim=False)
        where = "start with %ss at %d names (%s)" % (kind, len(names), ", ".join(names))
        port = served_port(t.out, START_S)
        if port is None:
            return [(where, "no listen within %d s:\n%s" % (START_S, t.out.text()[-1500:]))]
        failed, missed = demonstrate(t, port, t.out)
        found = [(where, failed)] if failed else []
        if t.proc.poll() is not None:
            found.append((where, "the terminal ended (%d):\n%s" % (t.proc.returncode, t.out.text()[-1500:])))
        t.halt()
        found += [("%s at %s" % (kind, n), why) for n, why in changes(planted) + moved_links(t.root, planted)]
        if missed:
            # (a root whose stored parameters were replaced by fresh ones
            # runs without the settings that make the fault trip)
            print("[ stored links ] %ss from %s on: not done: %s" % (kind, names[0], "; ".join(missed)))
        return found
    except OSError as e:
        return [("%ss at %s" % (kind, ", ".join(names)), "%r\n%s" % (e, t.out.text()[-1500:] if t and t.out else ""))]
    finally:
        if t is not None:
            t.stop()
        if lock is not None:
            lock.close()
        shutil.rmtree(base, ignore_errors=True)


class StoredLinksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.trace = record_run()
        cls.table = cls.trace.written()
        print("[ stored links ] the table of written names (%d):" % len(cls.table))
        for name in sorted(cls.table):
            print("    %s: %s" % (name, "; ".join(sorted(cls.table[name]))))

    def test_links_at_written_names_are_replaced_never_written_through(self):
        names = sorted(self.table)
        # The recording saw the files each kind of writer puts in place.
        for want in ("/tmp/instu.bin", "/tmp/instu.bin.tmp", "/tmp/rsc.bin", "/tmp/set_data.bin",
                     "/tmp/setdata_file.csv", "/tmp/commands.log", "/tmp/rcd_list.txt", "/app/data/e2prom.bin",
                     "/app/data/bathh_rcd.bin", "/app/data/log_err.txt", "/app/HISTORY/SOE/soe.msg"):
            self.assertIn(want, names)
        roots = max(PARALLEL, math.ceil(len(names) / NAMES_A_ROOT))
        chunks = [names[i::roots] for i in range(roots)]

        def pair(chunk):
            # The two kinds one after the other: a start that loses its stored
            # parameters serves on the default port, which two at once would share.
            return run_with_links(chunk, SYMLINK) + run_with_links(chunk, HARDLINK)

        with ThreadPoolExecutor(PARALLEL) as pool:
            failed = [f for r in pool.map(pair, chunks) for f in r]
        self.assertEqual(failed, [], "links at the terminal's written names (%d names, %d roots):\n" % (
            len(names), 2 * roots) + "\n".join("== %s: %s" % f for f in failed))

    def test_whole_file_writes_reach_the_disk_before_the_rename(self):
        faults = []
        for name, writer, whole in WRITERS:
            if name == "recording":
                targets = sorted({d for _, _, d in self.trace.renames if d and RECORDING.match(d)})
                if not targets:
                    faults.append("%s (%s): not written in the recorded run" % (name, writer))
                for d in targets:
                    faults += ["%s (%s): %s" % (d, writer, f) for f in self.trace.whole_write_faults(d, whole)]
                continue
            faults += ["%s (%s): %s" % (name, writer, f) for f in self.trace.whole_write_faults(name, whole)]
        self.assertEqual(faults, [], "whole-file writes:\n" + "\n".join(faults))

    def test_every_file_written_in_place_is_in_the_second_names_table(self):
        # (imported here: that test imports this one)
        from test_stored_second_names import IN_PLACE
        table = {name for name, _, _ in IN_PLACE}
        in_place = sorted({p for _, p, fl in self.trace.opens
                           if p and fl & WRITING and not fl & {"O_TRUNC", "O_EXCL", "O_DIRECTORY"}
                           and not p.startswith(NOT_STORED) and not STAMPED.search(p)})
        self.assertIn("/app/data/e2prom.bin", in_place)
        self.assertEqual([p for p in in_place if p not in table], [],
                         "opened to write in place, missing from test_stored_second_names.IN_PLACE")

    def test_secrets_file_written_whole_past_links(self):
        faults = []
        for kind in (SYMLINK, HARDLINK):
            base = private_root("secret")
            try:
                root, outside, trace_dir = (os.path.join(base, d) for d in ("root", "outside", "trace"))
                for d in (os.path.join(root, "app/data/secret"), outside, trace_dir):
                    os.makedirs(d)
                d, n = SECRET.rsplit("/", 1)
                names = [SECRET] + [f.format(dir=d + "/", name=n) for f in OLD_TEMPORARIES]
                planted = plant(root, outside, names, kind)
                r = subprocess.run(["strace", "-ff", "-qq", "-y", "-ttt", "-s", "0", "-o",
                                    os.path.join(trace_dir, "s"), "-e", "trace=" + TRACED,
                                    os.path.join(BUILD, "secretwriter")],
                                   env=untraced_leaks(dict(os.environ, PLENWICK_ROOT=root)), capture_output=True,
                                   text=True)
                if r.returncode != 0:
                    faults.append("%s: secretwriter failed (%d): %s" % (kind, r.returncode, r.stderr))
                faults += ["%s at %s: %s" % (kind, n, why) for n, why in changes(planted)]
                path = os.path.join(root, SECRET.lstrip("/"))
                st = os.lstat(path)
                if not stat.S_ISREG(st.st_mode) or st.st_nlink != 1 or stat.S_IMODE(st.st_mode) != 0o600:
                    faults.append("%s: %s is no file of its own of mode 0600 (mode %o, %d names)" % (
                        kind, SECRET, st.st_mode, st.st_nlink))
                faults += ["%s: %s (hmi_secret.cpp hmi_secret_write): %s" % (kind, SECRET, f)
                           for f in Trace(trace_dir, root).whole_write_faults(SECRET, True)]
            finally:
                shutil.rmtree(base, ignore_errors=True)
        self.assertEqual(faults, [], "the secrets file:\n" + "\n".join(faults))


if __name__ == "__main__":
    unittest.main()
