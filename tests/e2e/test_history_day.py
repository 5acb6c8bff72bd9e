"""Whole process across midnight: the terminal and its simulated co-processor run
on one wall clock moved to 2025-12-31 23:59:30 local time (PLENWICK_CLOCK_START).

The history scenario runs the terminal with its history files on, once in each
form (msg and XML, on two private roots at the same time): phase A of switch 1
steps up at 23:59:45 and at 00:00:10, the close position of switch 3 goes on at
23:59:50 and off at 00:00:05. After the first minute of the new day the terminal
is stopped and started again on the same root at 00:14:45 (the clock offset moved
on) and runs past the 00:15 section. Every file of the history passes the
independent checker (hs_checker.py) after each run."""
import calendar
import os
import re
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support  # noqa: E402
import hs_checker  # noqa: E402

LOCAL_OFFSET = 28800

# The demonstration configuration (tools/api/cfg_writer.h): switch 1's phase A current
# (AC index 4 of the control board) is converter 9, at 234.11223 counts per ampere;
# its point-table row is 0x4007. Input 4 is switch 3's close position, address 7.
# The fixed information of the test root: the terminal ID is the environment's pid
# (18 characters, so the headers that want exactly 24 write 24 X), the model the
# built-in one.
TERMINAL_ID = "PLENWICK-TEST-0001"
MODEL = "KRVA-3600"
IA1_CONVERTER = 9
IA1_GAIN = 234.11223
IA1_CP = "0x4007"
DI_BIT = 4
DI_CP = 7
# Currents stay far below any pickup: nothing trips.
AMPS_START, AMPS_FIRST, AMPS_SECOND, AMPS_AFTER_RESTART = 1.0, 2.0, 3.0, 1.5


def local_epoch(y, mo, d, h, mi, s):
    """System-clock seconds at which the terminal's local time is the given time."""
    return calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0)) - LOCAL_OFFSET


def yymmdd_hhmmss(text):
    """'2025-12-31 23:59:46.057' (msg) or '251231_235946[_057]' (XML) -> '251231_235946'."""
    m = re.fullmatch(r"20([0-9]{2})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})\.[0-9]{3}", text)
    if m:
        return "".join(m.groups()[:3]) + "_" + "".join(m.groups()[3:])
    return text[:13]


def within(tm, first, seconds):
    """True when 'yymmdd_hhmmss' `tm` lies in the `seconds` seconds from `first` on."""
    def secs(t):
        return calendar.timegm((2000 + int(t[0:2]), int(t[2:4]), int(t[4:6]), int(t[7:9]), int(t[9:11]),
                                int(t[11:13]), 0, 0, 0))
    return 0 <= secs(tm) - secs(first) < seconds


def exv_max(entry, msg, cp):
    """(maximum, time) of point `cp` in a summary of an EXV file."""
    if msg:
        for addr, value, tm in entry.get("values", {}).get("最大值", []):
            if addr == cp:
                return value, yymmdd_hhmmss(tm)
        return None
    index = int(cp, 16) - 0x4001
    values = entry.get("values", [])
    if index >= len(values):
        return None
    return float(values[index]["max"]), values[index]["max_tm"]


def sections(entry, msg):
    """[(kind, time)] of a FIXPT or FRZ summary; kind 'sect' or 'day' (XML day freeze)."""
    if msg:
        return [("sect", yymmdd_hhmmss(s["time"])) for s in entry.get("sections", [])]
    return [("day" if s["type"] == "DayFrz" else "sect", s["tm"]) for s in entry.get("sections", [])]


# A section is stamped at the terminal's first once-a-second history tick of its
# boundary minute, so on a loaded machine it may fall a second or two after the
# boundary itself.
SECTION_LATENESS_S = 3


def assert_sections(test, actual, expected):
    """`actual` sections have `expected`'s kinds, each stamped at its boundary or
    within SECTION_LATENESS_S seconds after it."""
    test.assertEqual([k for k, _ in actual], [k for k, _ in expected], (actual, expected))
    for (_, tm), (_, boundary) in zip(actual, expected):
        test.assertTrue(within(tm, boundary, SECTION_LATENESS_S), (actual, expected))


def soe_events(entry, msg):
    """[(address, value, time with milliseconds)] of the SOE summary."""
    out = []
    for r in entry.get("records", []):
        if msg:
            m = re.fullmatch(r"第[0-9]{4}条SOE：0x([0-9a-f]{4}),([0-9]+),(.*)", r)
            t = re.fullmatch(r"20([0-9]{2})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})\.([0-9]{3})",
                             m.group(3))
            out.append((int(m.group(1), 16), int(m.group(2)),
                         "".join(t.groups()[:3]) + "_" + "".join(t.groups()[3:6]) + "_" + t.group(7)))
        else:
            out.append((int(r["ioa"]), int(r["val"]), r["tm"]))
    return out


def log_names(entry, msg):
    if msg:
        return [re.fullmatch(r"第[0-9]{4}条LOG：[0-9]{2},[^,]*,(.*),[0-9]+", r).group(1)
                for r in entry.get("records", [])]
    return [r["txt"] for r in entry.get("records", [])]


def msg_terminal_ids(hist):
    """The terminal ID in the header of every msg file, by kind/name."""
    ids = {}
    for kind in sorted(os.listdir(hist)):
        for name in sorted(os.listdir(os.path.join(hist, kind))):
            if not name.endswith(".msg"):
                continue
            with open(os.path.join(hist, kind, name), "rb") as f:
                lines = f.read().decode("gbk").split("\r\n")
            ids[f"{kind}/{name}"] = (lines[0].split("：", 1)[1] if kind == "ULOG" else lines[1]).split(",")[0]
    return ids


class DayRun:
    """One form's scenario on its own root; the results are kept for the test."""

    def __init__(self, form):
        self.form = form
        self.msg = form == 0
        self.ext = ".msg" if self.msg else ".xml"
        self.error = None
        self.first = None       # (problems, summary) after the run across midnight
        self.second = None      # after the restart
        self.outputs = []

    def key(self, kind, name):
        return f"{kind}/{name}{self.ext}"

    def wait_until(self, t, hist, ready, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if t.proc.poll() is not None:
                return False
            try:
                _, summary = hs_checker.check_tree(hist)
                if ready(summary):
                    return True
            except (OSError, ValueError, KeyError, AttributeError, TypeError):
                pass            # a file being rewritten; the final check is made after the stop
            time.sleep(0.5)
        return False

    def start(self, t, scenario, start_local):
        anchor = time.time()
        t.env["PLENWICK_CLOCK_START"] = str(local_epoch(*start_local))
        t.env["PLENWICK_CLOCK_ANCHOR"] = repr(anchor)
        t.start(sim_args=("-s", scenario))
        if not t.out.wait_for("主循环启动...", timeout=30):
            raise AssertionError("the terminal did not start:\n" + t.out.text()[-3000:])
        return anchor

    def run(self):
        try:
            with e2e_support.Terminal() as t:
                self._run(t)
        except Exception as e:  # noqa: BLE001 - reported by the test thread
            self.error = e

    def _run(self, t):
        build = e2e_support.BUILD
        subprocess.run([os.path.join(build, "cfgwriter"), "--frozen-energy"], env=t.env, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([os.path.join(build, "setwriter"), "C65=1", f"C66={self.form}"], env=t.env, check=True)
        hist = t.path("/app/HISTORY")
        head = f"scale {IA1_CONVERTER} {IA1_GAIN}\n"
        day = t.path("/tmp/day.scn")
        with open(day, "w") as f:
            # Sample time 0 is 23:59:30.
            f.write(head + f"chan {IA1_CONVERTER} amp {AMPS_START} phys\n"
                    f"at 15 chan {IA1_CONVERTER} amp {AMPS_FIRST} phys\n"
                    f"at 40 chan {IA1_CONVERTER} amp {AMPS_SECOND} phys\n"
                    f"at 20 di {DI_BIT} on\nat 35 di {DI_BIT} off\n")
        self.start(t, day, (2025, 12, 31, 23, 59, 30))
        # The changed extremes of the new day are written a minute after the day roll.
        new_exv = self.key("EXV", "exv20260101")

        def second_maximum_written(summary):
            m = exv_max(summary.get(new_exv, {}), self.msg, IA1_CP)
            return m is not None and abs(m[0] - AMPS_SECOND) < 0.05

        self.first_ready = self.wait_until(t, hist, second_maximum_written, 120)
        self.outputs.append(t.out.text())
        t.halt()
        self.first = hs_checker.check_tree(hist, None if self.msg else MODEL)
        self.first_ids = msg_terminal_ids(hist)

        after = t.path("/tmp/after.scn")
        with open(after, "w") as f:
            f.write(head + f"chan {IA1_CONVERTER} amp {AMPS_AFTER_RESTART} phys\n")
        self.start(t, after, (2026, 1, 1, 0, 14, 45))
        fix = self.key("FIXPT", "fixpt20260101")
        ulog = "ULOG/ulog" + self.ext

        def appended_at_quarter(summary):
            secs = sections(summary.get(fix, {}), self.msg)
            names = log_names(summary.get(ulog, {}), self.msg)
            return len(secs) >= 2 and names.count("Terminal restart record") >= 2

        self.second_ready = self.wait_until(t, hist, appended_at_quarter, 40)
        time.sleep(1.5)         # the FRZ append of the same tick
        self.outputs.append(t.out.text())
        t.halt()
        self.second = hs_checker.check_tree(hist, None if self.msg else MODEL)
        self.second_ids = msg_terminal_ids(hist)
        with open(t.path("/app/data/log_yx.txt"), "rb") as f:
            self.input_log = f.read().decode("gbk", errors="replace")


class ClockStart(unittest.TestCase):
    def start(self, t, start_local, anchor):
        t.env["PLENWICK_CLOCK_START"] = str(local_epoch(*start_local))
        t.env["PLENWICK_CLOCK_ANCHOR"] = repr(anchor)
        t.start()
        self.assertTrue(t.out.wait_for("主循环启动..."), t.out.text())

    def test_terminal_runs_on_the_moved_clock(self):
        with e2e_support.Terminal() as t:
            anchor = time.time()
            self.start(t, (2025, 12, 31, 23, 59, 30), anchor)
            deadline = time.monotonic() + 10
            text = ""
            while time.monotonic() < deadline:
                try:
                    with open(t.path("/app/data/log_err.txt"), "rb") as f:
                        text = f.read().decode("gbk", errors="replace")
                except OSError:
                    text = ""
                if "上电完成" in text:
                    break
                time.sleep(0.1)
            # The power-on line carries the moved local time, within the seconds
            # the start-up took.
            self.assertRegex(text, r"2025-12-31 23:59:3[0-9]\.[0-9]{6} 上电完成", text[-400:])
            # The history is off by default: nothing is written under /app/HISTORY.
            self.assertFalse(os.path.isdir(t.path("/app/HISTORY/FIXPT")) and os.listdir(t.path("/app/HISTORY/FIXPT")))

    def test_day_boundary_history_in_both_forms(self):
        runs = [DayRun(0), DayRun(1)]
        threads = [threading.Thread(target=r.run) for r in runs]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        for r in runs:
            with self.subTest(form="msg" if r.msg else "xml"):
                self.check_run(r)

    def check_run(self, r):
        if r.error is not None:
            raise r.error
        out = "\n".join(o[-2000:] for o in r.outputs)
        self.assertTrue(r.first_ready, "the new day's second maximum was never written\n" + out)
        self.assertTrue(r.second_ready, "no 00:15 section after the restart\n" + out)
        ext = r.ext

        # Across midnight.
        problems, summary = r.first
        self.assertEqual(problems, [], "after the run across midnight")
        m = exv_max(summary[f"EXV/exv20251231{ext}"], r.msg, IA1_CP)
        self.assertIsNotNone(m)
        self.assertAlmostEqual(m[0], AMPS_FIRST, delta=0.05)
        self.assertTrue(within(m[1], "251231_235945", 4), m)
        m = exv_max(summary[f"EXV/exv20260101{ext}"], r.msg, IA1_CP)
        self.assertAlmostEqual(m[0], AMPS_SECOND, delta=0.05)
        self.assertTrue(within(m[1], "260101_000010", 4), m)
        fix = summary[f"FIXPT/fixpt20260101{ext}"]
        self.assertEqual(fix["count"], 1)
        assert_sections(self, sections(fix, r.msg), [("sect", "260101_000000")])
        # Yesterday's freeze file ends with the midnight quarter-hour and day sections
        # (the XML day section carries no number).
        frz_old = summary[f"FRZ/frz20251231{ext}"]
        assert_sections(self, sections(frz_old, r.msg)[-2:],
                        [("sect", "260101_000000"), ("sect" if r.msg else "day", "260101_000000")])
        self.assertEqual(frz_old["count"], 2 if r.msg else 1)
        for s in frz_old["sections"]:
            self.assertEqual(len(s["values"]), 8)
        frz_new = summary[f"FRZ/frz20260101{ext}"]
        assert_sections(self, sections(frz_new, r.msg)[:1], [("sect", "260101_000000")])

        # Files written at start carry the device's own items as well as later ones:
        # the model in every XML header (checked above), the terminal ID in msg headers.
        for ids in (r.first_ids, r.second_ids):
            for name, tid in ids.items():
                want = "X" * 24 if name.split("/")[0] in ("FRZ", "FLOWREV") else TERMINAL_ID
                self.assertEqual(tid, want, name)
        if r.msg:
            self.assertIn("EXV/exv20251231.msg", r.first_ids)

        # After the restart at 00:14:45.
        problems, summary = r.second
        self.assertEqual(problems, [], "after the restart")
        m = exv_max(summary[f"EXV/exv20260101{ext}"], r.msg, IA1_CP)
        self.assertAlmostEqual(m[0], AMPS_SECOND, delta=0.05, msg="the restart keeps the day's maximum")
        self.assertTrue(within(m[1], "260101_000010", 4), m)
        fix = summary[f"FIXPT/fixpt20260101{ext}"]
        self.assertEqual(fix["count"], 2)
        assert_sections(self, sections(fix, r.msg), [("sect", "260101_000000"), ("sect", "260101_001500")])
        frz_new = summary[f"FRZ/frz20260101{ext}"]
        assert_sections(self, sections(frz_new, r.msg)[-1:], [("sect", "260101_001500")])
        self.assertEqual(frz_new["count"], 3 if r.msg else 2)
        names = log_names(summary[f"ULOG/ulog{ext}"], r.msg)
        self.assertEqual(names.count("Terminal restart record"), 2, names)

        # The input changes themselves, as the terminal saw them.
        self.assertRegex(r.input_log, r"2025-12-31 23:59:50\.[0-9]{6} 板卡01开入05\[开关3 合位\]变位 0->1")
        self.assertRegex(r.input_log, r"2026-01-01 00:00:05\.[0-9]{6} 板卡01开入05\[开关3 合位\]变位 1->0")
        with self.subTest(form="msg" if r.msg else "xml", part="events"):
            events = [e for e in soe_events(summary[f"SOE/soe{ext}"], r.msg) if e[0] == DI_CP]
            self.assertEqual([(e[0], e[1]) for e in events], [(DI_CP, 2), (DI_CP, 1)], events)
            self.assertRegex(events[0][2], r"251231_235950_[0-9]{3}")
            self.assertRegex(events[1][2], r"260101_000005_[0-9]{3}")


if __name__ == "__main__":
    unittest.main()
