"""`make run`'s script on a root of its own: one run at a time on a root, a
commissioning that was cut short finished at the next run (and a commissioned
root never commissioned again), port variables checked before anything starts,
a relative root made absolute."""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import (BUILD, RUN_SCRIPT, Output, RunScript, _watch, private_root, programs_of, read_log,  # noqa: E402
                         run_env, start_run_104)
from iec104_master import free_port  # noqa: E402

REFUSED = "is in use by another run"
# How long a run's start may take: a fresh root is commissioned first (every
# stored file written and synced), which on a machine busy with other tests'
# syncs can take far longer than the second or two it takes alone.
START_S = 90
COMMISSIONED_ANEW = "run: commissioning finished anew"
# The programs run.sh starts from its build directory.
PROGRAMS = ("cfgwriter", "secretwriter", "initwriter", "setwriter", "plenwick", "e907sim", "panelsim", "esamsim")


def kill_programs_of(root, keep=()):
    """SIGKILL to every program of `root` but those whose executable is named in
    `keep`; waits (5 s at most) until they are gone."""
    victims = []
    for pid in programs_of(root):
        try:
            exe = os.path.basename(os.readlink("/proc/%d/exe" % pid))
        except OSError:
            continue
        if exe in keep:
            continue
        try:
            os.kill(pid, signal.SIGKILL)
            victims.append(pid)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(os.path.exists("/proc/%d" % p) and not zombie(p) for p in victims):
        time.sleep(0.05)


def zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def finished(proc, timeout):
    """The script's exit status once it ended within `timeout` s; None (and the
    script killed) when it was still running."""
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        return None


def run_files(root):
    """What a run puts in place on its root, as it stands: the terminal's copy,
    the panel's key FIFO and console file, the serial ports' links, the IEC 104
    port remembered."""
    def stat(rel):
        try:
            st = os.lstat(os.path.join(root, rel))
        except OSError:
            return None
        return (st.st_ino, st.st_mode, st.st_mtime_ns)
    seen = {rel: stat(rel) for rel in ("app/plenwick", "panel/keys", "run-104-port")}
    for n in sorted(os.listdir(os.path.join(root, "dev"))):
        if n.startswith("ttyAS"):
            seen["dev/" + n] = os.readlink(os.path.join(root, "dev", n))
    with open(os.path.join(root, "panel/tools.txt"), "rb") as f:
        seen["panel/tools.txt"] = f.read()
    return seen


class RunOn(RunScript):
    """RunScript with a build directory of the test's own and `cwd` as the
    directory the script is started from."""

    def __init__(self, env, build=BUILD, cwd=None):
        self.root = env.get("PLENWICK_RUN_ROOT")
        self.proc = subprocess.Popen(["bash", RUN_SCRIPT, build], env=env, cwd=cwd, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.out = Output(self.proc.stdout)
        self.kept = None
        _watch(self)   # reported on a failure, its pipe closed once it has ended


def build_with_setwriter(dirpath, script):
    """A build directory at `dirpath`: the programs of BUILD, but setwriter is the
    shell `script` (REAL names the real one)."""
    os.makedirs(dirpath)
    for p in PROGRAMS:
        if p != "setwriter":
            os.symlink(os.path.join(os.path.abspath(BUILD), p), os.path.join(dirpath, p))
    with open(os.path.join(dirpath, "setwriter"), "w") as f:
        f.write("#!/bin/sh\nREAL=%s\n%s" % (os.path.join(os.path.abspath(BUILD), "setwriter"), script))
    os.chmod(os.path.join(dirpath, "setwriter"), 0o755)
    return dirpath


class RunLockTest(unittest.TestCase):
    def test_a_second_run_on_a_root_in_use_is_refused_and_touches_nothing(self):
        root = private_root("run")
        first = start_run_104(root, free_port(), timeout=START_S)
        try:
            self.assertTrue(first.out.wait_for("run: security chip", 15), first.out.text())
            for _ in range(100):   # the serial ports' links come last
                if os.path.lexists(os.path.join(root, "dev/ttyAS15")):
                    break
                time.sleep(0.05)
            time.sleep(0.5)
            before = run_files(root)
            self.assertTrue({"dev/ttyAS5", "dev/ttyAS15"} <= set(before), before)
            second = RunOn(run_env(root, free_port()))
            rc = finished(second.proc, 10)
            self.assertTrue(second.out.wait_for(REFUSED, 2), second.out.text())
            text = second.out.text()
            self.assertIsNotNone(rc, "the second run went on:\n" + text)
            self.assertNotEqual(rc, 0, text)
            self.assertIn(root, text)
            self.assertIn("PLENWICK_RUN_ROOT", text)
            self.assertNotIn("Text file busy", text)
            # Nothing of the first run was touched: no copy, link, FIFO or file
            # changed (the panel's console file may only have grown).
            after = run_files(root)
            self.assertTrue(after.pop("panel/tools.txt").startswith(before.pop("panel/tools.txt")))
            self.assertEqual(after, before)
            self.assertIsNone(first.proc.poll(), "the first run goes on")
            first.end()
        finally:
            first.kill()
            shutil.rmtree(root, ignore_errors=True)

    def test_the_root_stays_locked_until_the_last_program_of_its_run_has_ended(self):
        # The script killed with SIGKILL leaves its terminal and simulators
        # running: the root is theirs until the last of them (here the
        # terminal) has ended; after that a run starts on it.
        root = private_root("run")
        run = start_run_104(root, free_port(), timeout=START_S)
        try:
            self.assertTrue(run.out.wait_for("主循环启动...", START_S), run.out.text())
            os.kill(run.proc.pid, signal.SIGKILL)
            run.proc.wait()
            kill_programs_of(root, keep=("plenwick",))
            self.assertNotEqual(programs_of(root), [], "the terminal still runs")
            again = RunOn(run_env(root, free_port()))
            rc = finished(again.proc, 10)
            self.assertIsNotNone(rc, "a run started beside the terminal:\n" + again.out.text())
            self.assertTrue(again.out.wait_for(REFUSED, 2), again.out.text())
            kill_programs_of(root)
            self.assertEqual(programs_of(root), [])
            later = RunOn(run_env(root, free_port()))
            try:
                self.assertTrue(later.out.wait_for("主循环启动...", START_S), later.out.text())
                self.assertNotIn(REFUSED, later.out.text())
                later.end()
            finally:
                later.kill()
        finally:
            run.kill()
            kill_programs_of(root)
            shutil.rmtree(root, ignore_errors=True)


class CommissioningTest(unittest.TestCase):
    # Ways the first commissioning ends before it finished: the settings writer
    # cut by Ctrl-C after it created the EEPROM (empty, or erased to 0xFF), or
    # failing after that.
    CUTS = (
        ("ctrl-c, blank EEPROM", "head -c 262144 /dev/zero | tr '\\000' '\\377'", "interrupt"),
        ("ctrl-c, empty EEPROM", "true", "interrupt"),
        ("failing, blank EEPROM", "head -c 262144 /dev/zero | tr '\\000' '\\377'", "fail"),
    )

    def test_a_commissioning_cut_short_is_finished_at_the_next_run(self):
        for name, content, how in self.CUTS:
            with self.subTest(cut=name):
                tmp = private_root("run")
                root = os.path.join(tmp, "root")
                cut = os.path.join(tmp, "cut")
                end = 'touch %s; exec sleep 60\n' % cut if how == "interrupt" else "exit 1\n"
                build = build_with_setwriter(os.path.join(tmp, "build"), (
                    'case "$*" in *L2=1*) ;; *) exec "$REAL" "$@" ;; esac\n'
                    '(%s) > "$PLENWICK_ROOT/app/data/e2prom.bin"\n%s' % (content, end)))
                try:
                    first = RunOn(run_env(root, free_port()), build)
                    if how == "interrupt":
                        for _ in range(300):
                            if os.path.exists(cut):
                                break
                            time.sleep(0.05)
                        self.assertTrue(os.path.exists(cut), first.out.text())
                        first.interrupt()
                    self.assertIsNotNone(finished(first.proc, 15), first.out.text())
                    self.assertTrue(os.path.exists(os.path.join(root, "app/data/e2prom.bin")))
                    # The next run, with the real settings writer, commissions and says so;
                    # the terminal runs on the demo's settings: its serial channels
                    # without a peer are off, so none raises a communication alarm.
                    run = RunOn(run_env(root, free_port()))
                    try:
                        self.assertTrue(run.out.wait_for("主循环启动...", START_S), run.out.text())
                        self.assertIn(COMMISSIONED_ANEW, run.out.text())
                        time.sleep(3.0)
                        soe = read_log(os.path.join(root, "app/data/log_soe.txt"))
                        self.assertEqual([r for r in soe if "通信异常" in r], [], "\n".join(soe))
                        run.end()
                    finally:
                        run.kill()
                finally:
                    kill_programs_of(root)
                    shutil.rmtree(tmp, ignore_errors=True)

    def test_a_commissioned_root_is_never_commissioned_again(self):
        # A root commissioned by the script, and one commissioned by an earlier
        # version of it (its settings stored, nothing else to say so), each with
        # a setting changed afterwards: later runs call the settings writer only
        # for the IEC 104 port, never with the demo's values.
        for how in ("by the script", "before"):
            with self.subTest(commissioned=how):
                tmp = private_root("run")
                root = os.path.join(tmp, "root")
                calls = os.path.join(tmp, "setwriter.calls")
                build = build_with_setwriter(os.path.join(tmp, "build"),
                                             'echo "$*" >> %s\nexec "$REAL" "$@"\n' % calls)
                env = dict(os.environ, PLENWICK_ROOT=root)
                try:
                    if how == "by the script":
                        first = RunOn(run_env(root, free_port()), build)
                        try:
                            self.assertTrue(first.out.wait_for("主循环启动...", START_S), first.out.text())
                            first.end()
                        finally:
                            first.kill()
                        with open(calls) as f:
                            self.assertEqual(sum("L2=1" in ln for ln in f), 1)
                    else:
                        os.makedirs(os.path.join(root, "app/data"))
                        subprocess.run([os.path.join(BUILD, "setwriter"), "L2=1", "L17=5"], env=env, check=True,
                                       stdout=subprocess.DEVNULL)
                    subprocess.run([os.path.join(BUILD, "setwriter"), "L17=6"], env=env, check=True,
                                   stdout=subprocess.DEVNULL)
                    with open(calls, "a"):
                        pass
                    mark = os.path.getsize(calls)
                    port = free_port()
                    run = RunOn(run_env(root, port), build)
                    try:
                        self.assertTrue(run.out.wait_for("run: root", START_S), run.out.text())
                        run.end()
                    finally:
                        run.kill()
                    with open(calls) as f:
                        f.seek(mark)
                        writes = [c for c in f.read().splitlines() if "=" in c]
                    self.assertEqual(writes, ["E15=%d" % port])
                    self.assertNotIn(COMMISSIONED_ANEW, run.out.text())
                finally:
                    kill_programs_of(root)
                    shutil.rmtree(tmp, ignore_errors=True)


class RunVariablesTest(unittest.TestCase):
    # Values refused before anything starts, and the variable named.
    BAD = (
        ("PLENWICK_MT_PORT", "abc"), ("PLENWICK_MT_PORT", "70000"), ("PLENWICK_MT_PORT", "65536"),
        ("PLENWICK_MT_PORT", "-1"), ("PLENWICK_MT_PORT", "80x"), ("PLENWICK_DEBUG_PORT", "abc"),
        ("PLENWICK_DEBUG_PORT", "99999"), ("PLENWICK_RUN_104_PORT", "0"), ("PLENWICK_RUN_104_PORT", "abc"),
        ("PLENWICK_RUN_104_PORT", "70000"), ("PLENWICK_RUN_104_PORT", "1e3"),
    )

    def test_a_bad_port_variable_is_refused_before_anything_starts(self):
        tmp = private_root("run")
        try:
            for var, value in self.BAD:
                with self.subTest(var=var, value=value):
                    root = os.path.join(tmp, "root")
                    os.makedirs(root)
                    try:
                        env = run_env(root, free_port())
                        env[var] = value
                        run = RunOn(env)
                        rc = finished(run.proc, 10)
                        text = run.out.text()
                        self.assertIsNotNone(rc, "the run went on:\n" + text)
                        self.assertNotEqual(rc, 0, text)
                        self.assertTrue(run.out.wait_for("%s='%s'" % (var, value), 2), text)
                        self.assertEqual(os.listdir(root), [], text)
                    finally:
                        kill_programs_of(root)
                        shutil.rmtree(root, ignore_errors=True)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def test_the_terminal_refuses_a_bad_port_variable_before_it_starts(self):
        tmp = private_root("run")
        try:
            for var, value in (("PLENWICK_MT_PORT", "abc"), ("PLENWICK_MT_PORT", "70000"),
                               ("PLENWICK_DEBUG_PORT", "6000x"), ("PLENWICK_DEBUG_PORT", "-1")):
                with self.subTest(var=var, value=value):
                    root = os.path.join(tmp, "root")
                    os.makedirs(root)
                    env = dict(os.environ, PLENWICK_ROOT=root, PLENWICK_MT_PORT="0", PLENWICK_DEBUG_PORT="0")
                    env[var] = value
                    p = subprocess.Popen([os.path.join(BUILD, "plenwick")], env=env, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, start_new_session=True)
                    try:
                        out, err = p.communicate(timeout=10)
                    except subprocess.TimeoutExpired:
                        os.killpg(p.pid, signal.SIGKILL)
                        out, err = p.communicate()
                    try:
                        self.assertEqual(p.returncode, 2, err.decode("gbk", "replace"))
                        self.assertIn(("%s='%s'" % (var, value)).encode(), err)
                        self.assertEqual(os.listdir(root), [])
                    finally:
                        shutil.rmtree(root, ignore_errors=True)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def test_a_relative_root_is_taken_from_where_the_script_starts_and_shown_whole(self):
        # The relative root runs through tools/run.sh, a plain file in the source
        # tree and a directory here: a script that resolved it in the source tree
        # could write nothing there.
        tmp = private_root("run")
        root = os.path.join(tmp, "tools/run.sh/root")
        os.makedirs(root)
        run = RunOn(run_env("tools/run.sh/root", free_port()), cwd=tmp)
        try:
            self.assertTrue(run.out.wait_for("run: panel keys", START_S), run.out.text())
            text = run.out.text()
            self.assertIn("run: root          %s\n" % root, text)
            self.assertIn("echo 'key 5' > %s/panel/keys" % root, text)
            self.assertTrue(os.path.exists(os.path.join(root, "panel/keys")))
            self.assertTrue(run.out.wait_for("主循环启动...", START_S), run.out.text())
            run.end()
        finally:
            run.kill()
            kill_programs_of(root)
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
