"""Second names of the files the terminal and its tools write in place. A
regular file of the terminal's own user that has a second name elsewhere
(an operator's backup made with `ln`) is still the terminal's file, with its
bytes: every stored file the terminal or a tool opens to write in place
(IN_PLACE; test_stored_links checks its trace against this table) gets a
second name outside /app and /tmp of the root (on the same file system) once
a first start has made them all and the maintenance password has been
changed; then setwriter (as `make run` calls it with PLENWICK_RUN_104_PORT),
a start and the demonstration of test_stored_links: the fault trips and is
recorded, no stored setting, parameter, calibration or password is found
invalid, the changed password is the one required and the factory one is
refused, every file keeps its data (no empty or blank file in its place, no
log record lost), and every second name keeps its bytes.

The program with two names: with /app/plenwick and /app/plenwick_1 one file
(what an installation cut between its renames leaves), `make run`'s script
puts the build's program at /app/plenwick and plenwick_1 keeps the program it
held; the terminal installs a program from the maintenance tool's file
transfer (plenwick_1 keeps it still) and, with the two names made one file
again, a program update over IEC 104 (plenwick_1 becomes the program it
replaced), each name a file of its own; the restart runs the program
installed."""
import hashlib
import os
import shutil
import stat
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import BUILD, commission, listen_104, private_root, start_run_104  # noqa: E402
from iec104_master import Master, Pcap, free_port, start_data_transfer, ti_of  # noqa: E402
from program_files import relay, with_trailer  # noqa: E402
from test_doors import req51  # noqa: E402
from test_maintain import PASSWORD, login_req, open_tool  # noqa: E402
from test_maintain_program import upload  # noqa: E402
from test_stored_fifo import served_port  # noqa: E402
from test_stored_links import RECORDING_S, START_S, changes, commissioned, demonstrate, recording_pair, scenario  # noqa: E402

# The stored files written in place (opened to write without truncation, or
# created when they exist): (fixed name, what it is and who opens it, how its
# data is kept: SAME byte for byte, nothing the run does changes it; RECORDS a
# log's records; PREFIX appended to, each start's record after the old one;
# DATA no shorter and not blanked).
SAME, RECORDS, PREFIX, DATA = "same", "records", "prefix", "data"
IN_PLACE = (
    ("/app/data/e2prom.bin", "the EEPROM (e2prom.cpp; setwriter)", DATA),
    ("/app/data/acfactor.bin", "the AC calibration (factor.cpp, loaded read-write)", SAME),
    ("/app/data/dcfactor.bin", "the DC calibration (dcfactor.cpp, loaded read-write)", SAME),
    ("/app/data/mt_pwd.bin", "the maintenance password (maintain.cpp, loaded read-write)", SAME),
    ("/app/data/bathh_rcd.bin", "the battery activation record (bat.cpp; initwriter)", DATA),
    ("/app/data/vol_status.bin", "the feeder automation's state (fa_state.cpp)", DATA),
    ("/app/data/log_err.txt", "a log (rt_log.cpp)", RECORDS),
    ("/app/data/log_operate.txt", "a log (rt_log.cpp)", RECORDS),
    ("/app/data/log_printf.txt", "a log (rt_log.cpp)", RECORDS),
    ("/app/data/log_soe.txt", "a log (rt_log.cpp)", RECORDS),
    ("/app/data/log_yx.txt", "a log (rt_log.cpp)", RECORDS),
    ("/app/HIS_DB_INFO/log.dat", "a history record list (hs_list.cpp)", DATA),
    ("/app/HIS_DB_INFO/log.dat_info", "a history record list (hs_list.cpp)", DATA),
    ("/app/HIS_DB_INFO/soe.dat", "a history record list (hs_list.cpp)", DATA),
    ("/app/HIS_DB_INFO/soe.dat_info", "a history record list (hs_list.cpp)", DATA),
    ("/tmp/amp_rv0.bin", "the co-processor's saved file (vurn_shm_app.cpp)", DATA),
    ("/tmp/commands.log", "the record of host commands (plat_cmd.cpp)", PREFIX),
)
# What a start says of stored settings, parameters, calibration or password
# that it could not take.
INVALID = ("内部定值无效产生", "公共定值无效产生", "定值无效产生", "装置参数错误产生", "交流系数文件错误",
           "直流系数文件错误", "维护工具密码文件错误")
CHANGED = b"second 2nd".ljust(16, b" ")   # the maintenance password the first start sets
OFFERED = "file 300\n"                    # the co-processor offers its file at its start
MADE_S = 30                               # from the first start to every file of IN_PLACE made


def tool_answer(port, req, password=None):
    """The maintenance tool's answer to `req` (after a login with `password`
    when given): (login answer or None, answer)."""
    tool = open_tool(port)
    try:
        login = tool.ask(login_req(password)) if password is not None else None
        return login, tool.ask(req)
    finally:
        tool.close()


def prepared(base):
    """A root commissioned as `make run` commissions one (cfgwriter, setwriter,
    secretwriter, initwriter) and started once, on the fault scenario: every
    file of IN_PLACE made, the maintenance password changed to CHANGED. The
    Terminal, halted."""
    t = commissioned(os.path.join(base, "root"))
    subprocess.run([os.path.join(BUILD, "initwriter")], env=t.env, check=True)
    # A fault, so that the events' record lists are made too.
    t.start_scenario(OFFERED + scenario())
    t.start(sim=False)
    if not t.out.wait_for(listen_104(t.port_104), START_S):
        raise AssertionError("the first start did not serve:\n" + t.out.text()[-3000:])
    _, r = tool_answer(t.port_mt, req51(PASSWORD, CHANGED), PASSWORD)
    if r[1] != 0xB3:
        raise AssertionError("the password change: %s" % r.hex())
    deadline = time.monotonic() + MADE_S
    missing = [n for n, _, _ in IN_PLACE]
    while missing and time.monotonic() < deadline:
        missing = [n for n in missing if not os.path.isfile(t.path(n))]
        time.sleep(0.2)
    t.halt()
    if missing:
        raise AssertionError("the first start made no %s:\n%s" % (", ".join(missing), t.out.text()[-2000:]))
    return t


def kept(name, how, before, now):
    """What went wrong with the data of the root's `name` (`how` it keeps
    it; its bytes `before` the start and `now`): "" when nothing did."""
    if now is None:
        return "gone"
    if how == RECORDS:
        text = lambda data: data.replace(b"\x00", b"").decode("gbk", errors="replace").split("\r\n")  # noqa: E731
        lost = [r for r in text(before) if r.strip() and r not in text(now)]
        return "%d of its records lost, the first: %s" % (len(lost), lost[0]) if lost else ""
    if how == SAME:
        return "" if now == before else "changed: %d -> %d bytes" % (len(before), len(now))
    if how == PREFIX:
        # Every start records the same first lines: this one's come after the
        # old record, not in a fresh file in its place.
        first = before.split(b"\n", 1)[0]
        if not now.startswith(before) or now.count(first) <= before.count(first):
            return "its %d bytes are not followed by this start's record (%d bytes now)" % (len(before), len(now))
        return ""
    if len(now) < len(before):
        return "shorter: %d -> %d bytes" % (len(before), len(now))
    if any(before) and not any(now):
        return "blank: %d zero bytes" % len(now)
    return ""


def recordings(t):
    """The names of the recordings in /app/COMTRADE of `t`'s root."""
    try:
        return {n for n in os.listdir(t.path("/app/COMTRADE")) if n.endswith(".cfg")}
    except OSError:
        return set()


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def head(ti, cot):
    return bytes([ti, 1, cot, 0, 1, 0, 0, 0, 0])


class Iec104Update:
    """A master's program update over IEC 104 (type 211 opens and finishes the
    session, the private file service's write, type 210, carries the file)."""

    def __init__(self, port, cap):
        self.m = Master(port, Pcap(cap))
        assert start_data_transfer(self.m) is not None

    def file_op(self, op, body, answer):
        self.m.send_i(head(210, 6) + bytes([2, op]) + body)
        f = self.m.expect(lambda x: ti_of(x) == 210 and x[16] == answer, 5)
        assert f is not None, "no answer %d to the file operation %d" % (answer, op)
        return f

    def update(self, q):
        self.m.send_i(head(211, 6) + bytes([q]))
        f = self.m.expect(lambda x: ti_of(x) == 211, 5)
        assert f is not None, "no answer to the update command %#x" % q
        return f[8]

    def write(self, name, data, fid=5):
        """The whole file in segments of 200 bytes: the write end's result."""
        nb = name.encode()
        f = self.file_op(7, bytes([len(nb)]) + nb + struct.pack("<II", fid, len(data)), 8)
        if f[17] != 0:
            return "activation refused (%d)" % f[17]
        offsets = range(0, len(data), 200)
        for k, off in enumerate(offsets):
            part = data[off:off + 200]
            follow = 1 if k + 1 < len(offsets) else 0
            self.m.send_i(head(210, 6) + bytes([2, 9]) + struct.pack("<II", fid, off) + bytes([follow]) + part +
                          bytes([sum(part) & 0xFF]))
        f = self.m.expect(lambda x: ti_of(x) == 210 and x[16] == 10, 5)
        assert f is not None, "no answer to the write"
        return f[25]

    def close(self):
        self.m.close()


def said_after(out, mark, needle, timeout):
    """Whether the console `out` says `needle` after its first `mark`
    characters within `timeout` s."""
    deadline = time.monotonic() + timeout
    while needle not in out.text()[mark:] and time.monotonic() < deadline:
        time.sleep(0.1)
    return needle in out.text()[mark:]


def program(data):
    """What names a program in the comparisons: its length and digest."""
    return "%d bytes, sha256 %s" % (len(data), hashlib.sha256(data).hexdigest()[:16])


def names_of(path):
    """(program(its bytes), number of names) of the file at `path`."""
    st = os.lstat(path)
    assert stat.S_ISREG(st.st_mode), "%s is no regular file" % path
    with open(path, "rb") as f:
        return program(f.read()), st.st_nlink


class SecondNamesTest(unittest.TestCase):
    def test_files_written_in_place_keep_their_bytes_and_their_second_names_too(self):
        base = private_root("second")
        self.addCleanup(shutil.rmtree, base, ignore_errors=True)
        t = prepared(base)
        self.addCleanup(t.stop)
        backup = t.path("/backup")
        os.mkdir(backup)
        planted, before = {}, {}
        for i, (name, _, _) in enumerate(IN_PLACE):
            far = os.path.join(backup, "%02d_%s" % (i, os.path.basename(name)))
            os.link(t.path(name), far)
            before[name] = read_or_none(far)
            planted[name] = (far, before[name])
        # setwriter as `make run` calls it on every run with PLENWICK_RUN_104_PORT.
        r = subprocess.run([os.path.join(BUILD, "setwriter"), "E15=%d" % t.port_104], env=t.env,
                           capture_output=True)
        faults = [] if r.returncode == 0 else ["setwriter failed (%d): %r" % (r.returncode, r.stderr)]
        # It stored the port the parameters held: the EEPROM is what it was.
        eeprom = "/app/data/e2prom.bin"
        if read_or_none(t.path(eeprom)) != before[eeprom]:
            faults.append("setwriter left another EEPROM than the one stored")
        recorded = recordings(t)
        t.start_scenario(OFFERED + scenario())
        t.start(sim=False)
        port = served_port(t.out, START_S)
        self.assertIsNotNone(port, "no listen within %d s:\n%s" % (START_S, t.out.text()[-3000:]))
        if port != t.port_104:
            faults.append("served on %d, not on the stored port %d" % (port, t.port_104))
        login, _ = tool_answer(t.port_mt, [0x8A, 1], PASSWORD)
        if login != bytes([0x8A, 0x74, 0x17]):
            faults.append("the factory password was not refused: %s" % login.hex())
        failed, missed = demonstrate(t, port, t.out, password=CHANGED)
        faults += [f for f in [failed] + missed if f]
        # (the first start's recording answered the demonstration's wait)
        if not t.out.wait_for("开关0保护跳闸", RECORDING_S):
            faults.append("no trip")
        deadline = time.monotonic() + RECORDING_S
        while not (recording_pair(t) and recordings(t) - recorded) and time.monotonic() < deadline:
            time.sleep(0.2)
        if not recordings(t) - recorded:
            faults.append("no recording")
        text = t.out.text()
        faults += ["said: %s" % [ln for ln in text.splitlines() if w in ln][0] for w in INVALID if w in text]
        t.halt()
        for name, what, how in IN_PLACE:
            why = kept(name, how, before[name], read_or_none(t.path(name)))
            if why:
                faults.append("%s (%s): %s" % (name, what, why))
        faults += ["second name of %s: %s" % f for f in changes(planted)]
        self.assertEqual(faults, [], "with second names at the files written in place:\n" + "\n".join(faults) +
                         "\n-- console:\n" + t.out.text()[-3000:])

    def test_the_program_with_two_names_starts_and_is_updated(self):
        root = private_root("twonames")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        commission(root, "U=1")
        prog, keep = os.path.join(root, "app/plenwick"), os.path.join(root, "app/plenwick_1")
        # The program an installation was cut in: at both names, one file.
        cut = with_trailer(relay() + b"\0\0")
        with open(prog, "wb") as f:
            f.write(cut)
        os.chmod(prog, 0o755)
        os.link(prog, keep)
        with open(os.path.join(BUILD, "plenwick"), "rb") as f:
            build = f.read()
        port, mt_port = free_port(), free_port()
        run = start_run_104(root, port, PLENWICK_MT_PORT=str(mt_port))
        self.addCleanup(run.stop)
        # `make run` puts the build's program at the name; "_1" keeps its own.
        self.assertEqual(names_of(prog), (program(build), 1))
        self.assertEqual(names_of(keep), (program(cut), 1), "plenwick_1 after the start")
        # The maintenance tool's file transfer installs at its write end: the
        # program's name gets the new file, "_1" keeps what it held.
        by_tool = with_trailer(relay())
        tool = open_tool(mt_port)
        try:
            self.assertEqual(tool.ask(login_req())[1], 0xB4)
            self.assertEqual(upload(tool, "plenwick", 5, by_tool), bytes([0x89, 0x87]), run.out.text()[-3000:])
        finally:
            tool.close()
        self.assertEqual(names_of(prog), (program(by_tool), 1))
        self.assertEqual(names_of(keep), (program(cut), 1), "plenwick_1 after the maintenance tool's installation")
        # One file with two names again (a cut installation), then an update
        # over IEC 104, which keeps the program it replaces as "_1".
        os.unlink(keep)
        os.link(prog, keep)
        by_master = with_trailer(relay() + b"\0")
        u = Iec104Update(port, os.path.join(root, "update.pcap"))
        try:
            self.assertEqual(u.update(0x80), 7, "the update session")
            self.assertEqual(u.write("plenwick", by_master), 0, run.out.text()[-3000:])
            mark = len(run.out.text())
            self.assertEqual(u.update(0x00), 7, run.out.text()[-3000:])
        finally:
            u.close()
        self.assertEqual(names_of(prog), (program(by_master), 1))
        self.assertEqual(names_of(keep), (program(by_tool), 1), "plenwick_1 after the update over IEC 104")
        # The restart runs the program installed (it becomes the build's terminal).
        for said in ("run: the terminal asked for a restart", "plenwick_relay:", listen_104(port)):
            self.assertTrue(said_after(run.out, mark, said, START_S), "%s\n%s" % (said, run.out.text()[mark:][-3000:]))

if __name__ == "__main__":
    unittest.main()
