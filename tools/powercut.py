#!/usr/bin/python3
"""Power-cut campaign: the whole terminal on its simulated co-processor, killed
with SIGKILL at random moments while it rewrites its stored files, restarted on
the same root, and every stored file checked after every cut.

    tools/powercut.py [--cuts N] [--jobs J] [--build DIR] [--seed S] [--keep]

POWERCUT_CUTS (default 200) is the number of cuts wanted for every file kind;
POWERCUT_JOBS (default 4) terminals run side by side, each on its own root and
ports, and the campaign stops once every kind that is driven has its cuts (or
after ten times as many cuts in all). Two kinds of terminal alternate:

- "feeder": the overcurrent stage I of switch 1 trips at 5 A; the simulator steps
  the current past it every 2-4 s and toggles inputs, an IEC 104 master closes
  the switch again by select and execute and keeps presetting and solidifying
  the stage-I time (protection and operation events, trip counters in the system
  data, COMTRADE pairs and their list, history files, record lists);
- "fa": the voltage-time sectionalizer on switch 1 with side A's voltage coming
  and going every 1-4 s (the state file "/app/data/vol_status.bin").

On both, the maintenance tool (port 6008) logs in and changes the user password
(EEPROM), the maintenance password ("/app/data/mt_pwd.bin"), starts and stops
the battery activation and reads the recording names (which rewrites
"/tmp/rcd_list.txt"); the battery's "activation running" contact is played by
the simulator, so activations end and write "/app/data/bathh_rcd.bin"; every
start rewrites "/tmp/instu.bin" (15 % of the cuts fall during the start-up).
Every settings change rewrites "/tmp/set_data.bin", and all the while the
terminal writes its five circular logs ("/app/data/log_*.txt").

A cut counts for a kind when that kind's writer had written since the previous
cut (the file's bytes, or for a file replaced whole its inode and time, changed
between the check before the run and the check after the cut), or when a write
of the kind was in flight at the cut (a setting or password sent and not yet
confirmed, a recording-name request sent).

After every cut, before the next start, each file must be the old or the new
version, never a torn one (the checks below are written from the stored layouts,
not from the terminal's code), and nothing that was stored, or confirmed to a
master or the tool, before the cut may be missing. A file that must be replaced
whole but was rewritten in place (same inode, other bytes) is reported too: a
real power cut, unlike SIGKILL, can tear such a write. Prints one table: kind,
cuts, corrupt files, lost records, rewrites in place and the stored files and
counters the kind stands for; then every other file below the root that the
terminal rewrote between cuts (none, when every stored file has its kind).
Exit status 1 on any finding.
"""
import argparse
import hashlib
import os
import random
import re
import signal
import socket
import json
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))

import comtrade_check  # noqa: E402
import hs_checker  # noqa: E402
import iec104_master  # noqa: E402

# EEPROM image layout.
E2P_SIZE = 0x40000
SHADOW_DELTA = 0x10000
PASSWORDS = (0x10040, 0x1004C)              # 8 bytes, then CRC-16/MODBUS, high byte first
SYSTEM_DATA, SYSTEM_DATA_LEN = 0x1FC00, 256  # CRC-16/MODBUS of bytes 2..253 at 254, high byte first
SET_BLOCKS = {                               # offset, values (4 bytes each) + 10-byte trailer
    "equipment parameters": (0x10080, 127),
    "internal settings": (0x10400, 78),
    "public settings": (0x10800, 41),
    **{f"line settings {s}": (0x10C00 + 8000 * s, 165) for s in range(5)},
}
GROUP_SEL = (0x10720, 31)
REC = 72
AREAS = {"event area": (0x20000, 910), "operation area": (0x30000, 455), "important area": (0x38000, 455)}
SAVED = 0xC5

KINDS = ["settings over IEC 104", "e2prom settings", "e2prom passwords", "mt_pwd.bin", "e2prom system data",
         "e2prom events", "history", "record-list images", "comtrade", "record list", "instu.bin", "bathh_rcd.bin",
         "vol_status.bin", "logs", "set_data.bin"]
# What each kind covers: the stored files and the counters in them.
COVERS = {
    "settings over IEC 104": "line setting 18 preset and solidified by a master: confirmed values kept",
    "e2prom settings": "e2prom.bin: parameter, internal, public, 5 line setting blocks, group selection (+ shadows)",
    "e2prom passwords": "e2prom.bin: the two user passwords (+ shadows)",
    "mt_pwd.bin": "/app/data/mt_pwd.bin: the maintenance password (replaced whole)",
    "e2prom system data": "e2prom.bin: system data, trip and close counters (+ shadow); counters never go back",
    "e2prom events": "e2prom.bin: event, operation and important-event areas (ids, acknowledge bytes)",
    "history": "/app/HISTORY: the history files (day sections, extremes, their temporaries)",
    "record-list images": "/app/HIS_DB_INFO: record-list descriptors and data files (counters)",
    "comtrade": "/app/COMTRADE: recording pairs .cfg/.dat",
    "record list": "/tmp/rcd_list.txt (replaced whole)",
    "instu.bin": "/tmp/instu.bin, every start (replaced whole)",
    "bathh_rcd.bin": "/app/data/bathh_rcd.bin: battery activation records",
    "vol_status.bin": "/app/data/vol_status.bin: sectionalizer states (replaced whole)",
    "logs": "/app/data/log_err, log_operate, log_soe, log_yx, log_printf.txt: circular logs",
    "set_data.bin": "/tmp/set_data.bin: the setting data the tools fetch, after every settings change (replaced whole)",
}
# Files below the root the campaign itself writes or that are no stored state of
# the terminal: a change of any other file after a cut is reported as not watched.
OWN_FILES = ("tmp/powercut.scn", "tmp/commands.log", "powercut-links/", "tmp/rsc.bin", "tmp/setdata_file.csv",
             "tmp/typeDefine.csv", "app/plenwick", "dev/", "sys/", "panel/", "esam/")
NOT_WRITTEN = {"e2prom settings": "no setting write reached the store before a cut",
               "vol_status.bin": "no sectionalizer state change was saved before a cut",
               "bathh_rcd.bin": "no battery activation ended before a cut"}
# Files that are replaced whole (a rewrite in place could be torn by a power cut).
WHOLE = {"mt_pwd.bin": "/app/data/mt_pwd.bin", "instu.bin": "/tmp/instu.bin", "record list": "/tmp/rcd_list.txt",
         "vol_status.bin": "/app/data/vol_status.bin", "set_data.bin": "/tmp/set_data.bin"}

# Commissioning, "feeder": the demonstration configuration, overcurrent stage I of
# switch 1 tripping at 5 A / 0.1 s with the fault recording on, events sent,
# history on, a 10 s preset window for the settings a master stores, the battery
# counted as charged at once (C64 = 0 h).
SETTINGS = ["L2=1", "L17=5", "L18=0.1", "L148=0", "C54=1", "E9=1", "C65=1", "C66=0", "E10=10", "C64=0"]
# "fa": the voltage-time sectionalizer on switch 1 (X 2 s, Y 3 s, Z 0.5 s).
FA_SETTINGS = ["L74=1", "L75=1", "L76=1", "L81=1", "L83=1", "L80=1", "L148=0", "L101=2", "L102=3", "L104=0.5",
               "L106=5", "L109=0", "L114=0.1", "E9=1", "C65=1", "C66=0", "E10=10", "C64=0"]
IA1 = 9                  # converter input of switch 1's phase A
DI_BITS = (4, 5)         # switch 3's positions: its breaker is left out of the scenario
BAT_BIT = 8              # the battery's activation-running input (cfgwriter --battery-input)
SCENARIO_SECONDS = 600
CLOCK_BASE = 1798732800 - 28800   # local midnight of 2027-01-01 (the terminal keeps UTC+8)
GAIN_U = 36.01921
SIDE_A = ["chan 1 amp %s phase 0 phys", "chan 3 amp %s phase -120 phys", "chan 5 amp %s phase 120 phys",
          "chan 7 amp %s phase 30 phys"]


def crc_modbus(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def crc_arc(data):
    """CRC-16/ARC (reflected 0xA001, start 0) as the framed files carry it; an
    all-zero input gives 0x5678."""
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc if any(data) else 0x5678


def scenario(path, rnd, profile):
    with open(os.path.join(SOURCE, "sim", "default.scn"), encoding="utf-8") as f:
        text = f.read()
    lines = [ln for ln in text.splitlines() if not ln.startswith("breaker 3 ")]
    t = 0.5
    while t < SCENARIO_SECONDS:
        lines.append(f"at {t:.3f} di {rnd.choice(DI_BITS)} {rnd.choice(('on', 'off'))}")
        t += rnd.uniform(0.03, 0.25)
    # Battery activations of 0.3-1 s, every 0.8-2.5 s.
    t = 0.8
    while t < SCENARIO_SECONDS:
        lines.append(f"at {t:.3f} di {BAT_BIT} on")
        t += rnd.uniform(0.3, 1.0)
        lines.append(f"at {t:.3f} di {BAT_BIT} off")
        t += rnd.uniform(0.5, 1.5)
    if profile == "feeder":
        # Faults of 0.8 s past stage I every 2-4 s; the IEC 104 master closes the
        # switch again after each trip.
        t = 1.0
        while t < SCENARIO_SECONDS:
            lines.append(f"at {t:.3f} chan {IA1} amp 15 phase -30 phys")
            lines.append(f"at {t + 0.8:.3f} chan {IA1} amp 1.0 phase -30 phys")
            t += rnd.uniform(2.0, 4.0)
    else:
        # Side A's voltage (the station phases and the line voltage the
        # sectionalizer compares) lost and back, and the load side's PT.
        lines += ["scale 10 %s" % GAIN_U, "chan 10 amp 100 phase 30 phys", SIDE_A[3] % 100]
        t = 0.3
        while t < SCENARIO_SECONDS:
            lines += ["at %.3f %s" % (t, s % 0) for s in SIDE_A]
            t += rnd.uniform(0.3, 1.5)
            lines += ["at %.3f %s" % (t, s % a) for s, a in zip(SIDE_A, ("57.735", "57.735", "57.735", "100"))]
            t += rnd.uniform(0.5, 3.0)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


# ---------------------------------------------------------------- snapshots

def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


class State:
    """What a check of the root found: per kind a digest of the bytes (to tell a
    rewrite), the records stored, and the problems."""

    def __init__(self):
        self.digest = {}
        self.records = {}       # kind -> {key: record}
        self.problems = {}      # kind -> [text]

    def bad(self, kind, text):
        self.problems.setdefault(kind, []).append(text)


def e2prom_state(root, st, prev):
    img = read(os.path.join(root, "app/data/e2prom.bin"))
    if img is None:
        return
    if len(img) != E2P_SIZE:
        for k in ("e2prom settings", "e2prom passwords", "e2prom system data", "e2prom events"):
            st.bad(k, f"e2prom.bin is {len(img)} bytes")
        return
    pimg = prev.get("img") if prev else None
    st.img = img

    def pair(off, n):
        return img[off:off + n], img[off - SHADOW_DELTA:off - SHADOW_DELTA + n]

    # Settings blocks: written to the shadow first, then to their own place, so
    # the own copy is the old one, or equal to its shadow.
    sets = {name: (off, n * 4 + 10) for name, (off, n) in SET_BLOCKS.items()}
    sets["group selection"] = (GROUP_SEL[0], GROUP_SEL[1] + 10)
    h = hashlib.sha1()
    for name, (off, n) in sets.items():
        own, shadow = pair(off, n)
        h.update(own)
        st.records.setdefault("e2prom settings", {})[name] = own
        if pimg is not None:
            pown, pshadow = pimg[off:off + n], pimg[off - SHADOW_DELTA:off - SHADOW_DELTA + n]
            if own != pown and own != shadow:
                st.bad("e2prom settings", f"{name}: own copy is neither the old nor its shadow")
            if shadow != pshadow and shadow != own and own != pown:
                st.bad("e2prom settings", f"{name}: both copies changed and differ")
    st.digest["e2prom settings"] = h.hexdigest()

    h = hashlib.sha1()
    for i, off in enumerate(PASSWORDS):
        own, shadow = pair(off, 10)
        h.update(own)
        ok = [c for c in (own, shadow) if c != b"\xff" * 10 and crc_modbus(c[:8]) == struct.unpack(">H", c[8:])[0]]
        if pimg is not None:
            pown = pimg[off:off + 10]
            pshadow = pimg[off - SHADOW_DELTA:off - SHADOW_DELTA + 10]
            pok = [c for c in (pown, pshadow) if crc_modbus(c[:8]) == struct.unpack(">H", c[8:])[0]]
            if pok and not ok:
                st.bad("e2prom passwords", f"password {i + 1}: no copy passes its check any more")
        if ok:
            st.records.setdefault("e2prom passwords", {})[f"password {i + 1}"] = ok[0][:8]
    st.digest["e2prom passwords"] = h.hexdigest()

    own, shadow = pair(SYSTEM_DATA, SYSTEM_DATA_LEN)
    st.digest["e2prom system data"] = hashlib.sha1(own + shadow).hexdigest()
    good = [c for c in (own, shadow) if crc_modbus(c[2:254]) == struct.unpack(">H", c[254:256])[0]]
    if good:
        tz, hz = struct.unpack("<HH", good[0][2:6])
        st.records.setdefault("e2prom system data", {})["counters"] = (tz, hz)
    elif own != b"\xff" * SYSTEM_DATA_LEN and own != b"\x00" * SYSTEM_DATA_LEN:
        st.bad("e2prom system data", "neither copy passes its check")

    h = hashlib.sha1()
    recs = {}
    for area, (base, cap) in AREAS.items():
        rows = []
        end = cap
        for i in range(cap):
            r = img[base + i * REC:base + (i + 1) * REC]
            h.update(r)
            if r[0] != SAVED:
                end = i
                break
            problem = record_problem(area, r)
            if problem:
                st.bad("e2prom events", f"{area} record {i}: {problem}")
            rows.append((i, struct.unpack("<H", r[2:4])[0]))
            # The acknowledge byte may change; the rest of a stored record never does.
            recs[(area, i, rows[-1][1])] = r[:1] + r[2:]
        # The store fills an area from its first record on and the reader stops at
        # the first record that is not stored: one behind such a gap is lost.
        for i in range(end + 1, cap):
            if img[base + i * REC] == SAVED:
                st.bad("e2prom events", f"{area} record {i}: stored behind the free record {end}")
                break
        # Sequence ids follow the write order around the ring: the ids of
        # neighbouring records step by one, except at the newest record, behind
        # which the oldest follows (only in a full area).
        ids = [i for _, i in rows]
        steps_back = sum(1 for x, y in zip(ids, ids[1:]) if ((y - x) & 0xFFFF) != 1)
        if len(ids) == cap and ids and ((ids[0] - ids[-1]) & 0xFFFF) != 1:
            steps_back += 1
        if steps_back > (1 if len(ids) == cap else 0):
            st.bad("e2prom events", f"{area}: sequence ids out of ring order in {steps_back} places")
    st.records["e2prom events"] = recs
    st.digest["e2prom events"] = h.hexdigest()
    # An acknowledged stored event stays acknowledged (the channels would send it again).
    if pimg is not None:
        base, cap = AREAS["event area"]
        for i in range(cap):
            o = base + i * REC
            if img[o] == SAVED and pimg[o] == SAVED and img[o + 2:o + REC] == pimg[o + 2:o + REC] \
                    and pimg[o + 1] == 0 and img[o + 1] != 0:
                st.bad("e2prom events", f"event area record {i}: acknowledged before the cut, not after")


# Run windows of the campaign's clocks (UTC seconds): every stored event's time
# lies in one of them.
WINDOWS = []


def record_problem(area, r):
    """What is wrong with one stored 72-byte event record, or None: the store's
    flag, acknowledge and spare bytes, then the 64-byte event body (kind, code,
    value, time)."""
    ack, rsv = r[1], struct.unpack("<I", r[4:8])[0]
    ev_type, ev_value, ev_code = r[8], r[9], struct.unpack("<H", r[10:12])[0]
    sec, nsec = struct.unpack("<qq", r[56:72])
    kind = ev_type & 0x0F
    if ack not in (0x00, 0xFF):
        return f"acknowledge byte {ack:#04x}"
    if rsv != 0:
        return f"spare word {rsv:#x}"
    if ev_type & 0x60:
        return f"type {ev_type:#04x} has undefined bits"
    if area == "operation area":
        if kind != 7:
            return f"kind {kind} in the operation area"
    elif not 1 <= kind <= 5:
        return f"kind {kind} in the {area}"
    if area == "important area" and not ev_type & 0x10:
        return "an event that is not important in the important area"
    if kind == 1 and ev_code >= 1259:
        return f"event code {ev_code} undefined"
    if kind == 2:
        if ev_code >> 8 >= 3 or ev_value not in (0, 1):
            return f"input change of board {ev_code >> 8} input {ev_code & 0xFF}, value {ev_value}"
    if not 0 <= nsec < 1_000_000_000 or not 1_500_000_000 < sec < 4_200_000_000:
        return f"time {sec}.{nsec}"
    utc = sec - 28800
    if WINDOWS and not any(lo - 120 <= utc <= hi + 120 for lo, hi in WINDOWS):
        return f"time {sec}.{nsec:09d} outside every run of the campaign"
    return None


def history_state(root, st):
    hist = os.path.join(root, "app/HISTORY")
    if not os.path.isdir(hist):
        return
    try:
        problems, summary = hs_checker.check_tree(hist)
    except Exception as e:  # noqa: BLE001 - a checker crash is a problem of the file
        st.bad("history", f"checker failed: {e!r}")
        return
    items = problems.items if hasattr(problems, "items") and not callable(problems.items) else problems
    for p in items:
        # A rebuilt file is written to a temporary name and renamed: a cut between
        # the two leaves the temporary, which the next start must remove (checked
        # after that start).
        if p.endswith(": a temporary name is visible"):
            path = p.rsplit(": ", 1)[0]
            try:
                info = os.stat(path)
                mark = (path, info.st_ino, info.st_mtime_ns)   # the same file, not one written again
            except OSError:
                mark = (path, 0, 0)
            st.history_tmp = getattr(st, "history_tmp", set()) | {mark}
            continue
        st.bad("history", p)
    recs = {}
    h = hashlib.sha1()
    for key in sorted(summary):
        rs = summary[key].get("records", [])
        for r in rs if isinstance(rs, list) else []:
            text = re.sub(r"^第[0-9]{4}条", "", r) if isinstance(r, str) else repr(r)
            recs[(key, text)] = recs.get((key, text), 0) + 1
        # Sections of the fixed-interval and frozen-energy files stay once written.
        for sec in summary[key].get("sections", []) or []:
            text = repr(sec.get("time", sec.get("tm", sec))) if isinstance(sec, dict) else repr(sec)
            recs[(key, "section " + text)] = recs.get((key, "section " + text), 0) + 1
    for dirpath, _, files in sorted(os.walk(hist)):
        for n in sorted(files):
            h.update(n.encode() + (read(os.path.join(dirpath, n)) or b""))
    st.records["history"] = recs
    st.digest["history"] = h.hexdigest()
    st.history_counts = {key: len(summary[key]["records"]) for key in summary
                         if isinstance(summary[key].get("records"), list)}


def lists_state(root, st):
    """The record-list images "<name>_info" (168-byte descriptor) and their data
    files under "/app/HIS_DB_INFO": counters inside their capacity, the data file
    long enough for every record the descriptor counts."""
    d = os.path.join(root, "app/HIS_DB_INFO")
    if not os.path.isdir(d):
        return
    h = hashlib.sha1()
    recs = {}
    for n in sorted(os.listdir(d)):
        if not n.endswith("_info"):
            continue
        img = read(os.path.join(d, n))
        h.update(n.encode() + img)
        if len(img) < 168:
            st.bad("record-list images", f"{n}: {len(img)} bytes, shorter than a descriptor")
            continue
        name = img[0:64].split(b"\0")[0].decode("latin-1")
        lmax, lsize, ftotal, table = struct.unpack("<IIII", img[128:144])
        lnum, lnew, lwp = struct.unpack("<III", img[152:164])
        wrtype = img[164]
        if not name or lsize == 0:
            continue
        if lnum > lmax or lwp >= max(lmax, 1) or lnew > lnum:
            st.bad("record-list images", f"{n}: counters out of range (num {lnum}, new {lnew}, wp {lwp}, max {lmax})")
            continue
        data = read(os.path.join(d, name))
        if wrtype == 0 and ftotal == 1:
            need_len = table + min(lnum, lmax) * lsize
            if len(data or b"") < need_len and lnum > 0:
                st.bad("record-list images", f"{n}: data file {len(data) if data else 0} bytes, "
                       f"the descriptor counts {lnum} records of {lsize} ({need_len} bytes)")
                continue
            # Records held, oldest first.
            first = (lwp - lnum) % lmax if lmax else 0
            for k in range(lnum):
                slot = (first + k) % lmax
                recs[(n, lmax, slot)] = data[table + slot * lsize:table + (slot + 1) * lsize]
            recs[(n, "num")] = lnum
    st.records["record-list images"] = recs
    st.digest["record-list images"] = h.hexdigest()


def comtrade_state(root, st):
    d = os.path.join(root, "app/COMTRADE")
    if not os.path.isdir(d):
        return
    names = sorted(os.listdir(d))
    h = hashlib.sha1()
    recs = {}
    for n in names:
        base, ext = os.path.splitext(n)
        path = os.path.join(d, n)
        if ext.lower() == ".cfg":
            dat = read(os.path.join(d, base + ".dat"))
            cfg = read(path)
            if dat is None:
                st.bad("comtrade", f"{n}: no data file beside it")
                continue
            try:
                c = comtrade_check.read_cfg(cfg)
                comtrade_check.read_dat(dat, c)
            except Exception as e:  # noqa: BLE001
                st.bad("comtrade", f"{n}: {e}")
                continue
            recs[base] = hashlib.sha1(cfg + dat).hexdigest()
            h.update(n.encode() + cfg + dat)
        elif ext.lower() == ".dat":
            # A recording is made by its .cfg, moved in last and deleted first: a
            # cut between the two leaves its .dat alone, which the next start must
            # remove (checked after that start).
            if not os.path.exists(os.path.join(d, base + ".cfg")):
                st.half_dat = getattr(st, "half_dat", set()) | {base}
        else:
            st.bad("comtrade", f"{n}: not a recording")
    st.records["comtrade"] = recs
    st.digest["comtrade"] = h.hexdigest()
    path = os.path.join(root, "tmp/rcd_list.txt")
    lst = read(path)
    if lst is not None:
        st.digest["record list"] = file_digest(path, lst)
        # One recording's file name a line, as the recording directory held them.
        if lst and not lst.endswith(b"\n"):
            st.bad("record list", "rcd_list.txt ends inside a name")
        for ln in lst.split(b"\n")[:-1]:
            if not re.fullmatch(rb"[\x21-\x7e]+\.(cfg|dat|CFG|DAT)", ln) or b"/" in ln:
                st.bad("record list", f"rcd_list.txt: {ln[:80]!r} is not a recording's name")
                break


def file_digest(path, data):
    """Bytes, inode and modification time: a file replaced whole by the same bytes
    still counts as written."""
    try:
        info = os.stat(path)
        mark = f"{info.st_ino}:{info.st_mtime_ns}".encode()
    except OSError:
        mark = b""
    return hashlib.sha1(data + b"\0" + mark).hexdigest()


def plain_state(root, st, name, fixed, reference):
    path = os.path.join(root, fixed.lstrip("/"))
    data = read(path)
    if data is None:
        return
    st.digest[name] = file_digest(path, data)
    if reference is not None and data != reference:
        st.bad(name, f"{fixed}: {len(data)} bytes, not the {len(reference)} the terminal writes")


MT_PWD_SIG, VOL_SIG, BAT_SIG = 0x11785423, 0x11785430, 0x11785422


def mtpwd_state(root, st):
    """"/app/data/mt_pwd.bin": 16-byte head (signature, version, two spare words),
    the 16-byte password bit-inverted, CRC-16/ARC of the 32 bytes before it."""
    path = os.path.join(root, "app/data/mt_pwd.bin")
    data = read(path)
    if data is None:
        return
    st.digest["mt_pwd.bin"] = file_digest(path, data)
    if len(data) != 34:
        st.bad("mt_pwd.bin", f"{len(data)} bytes, not 34")
        return
    sig, ver = struct.unpack("<II", data[:8])
    if sig != MT_PWD_SIG or crc_arc(data[:32]) != struct.unpack("<H", data[32:34])[0]:
        st.bad("mt_pwd.bin", f"signature {sig:#x} or its check word does not match")
        return
    st.records.setdefault("mt_pwd.bin", {})["password"] = bytes(~b & 0xFF for b in data[16:32])


def volstatus_state(root, st):
    """"/app/data/vol_status.bin": 162 bytes, head (signature, version, two spare
    words, records at 32, 6 records), five 32-bit words per switch, CRC-16/ARC of
    bytes 0..159 at 160."""
    path = os.path.join(root, "app/data/vol_status.bin")
    data = read(path)
    if data is None:
        return
    st.digest["vol_status.bin"] = file_digest(path, data)
    if len(data) != 162:
        st.bad("vol_status.bin", f"{len(data)} bytes, not 162")
        return
    sig, _ver, _r0, _r1, addr, num = struct.unpack_from("<6I", data, 0)
    if (sig, addr, num) != (VOL_SIG, 32, 6) or crc_arc(data[:160]) != struct.unpack_from("<H", data, 160)[0]:
        st.bad("vol_status.bin", f"head {sig:#x}/{addr}/{num} or its check word does not match")
        return
    for sw in range(6):
        status, _sd, _sl, _ll, l_status = struct.unpack_from("<5I", data, 32 + 20 * sw)
        if status >= 17 or l_status >= 13:
            st.bad("vol_status.bin", f"switch {sw}: states {status}/{l_status} outside the tables")


SET_DATA_SIG, SET_DATA_LEN = 0x11785455, 5266


def setdata_state(root, st):
    """"/tmp/set_data.bin": 5266 bytes, the signature in the first word, CRC-16/ARC
    of everything before it in the last two bytes (low byte first)."""
    path = os.path.join(root, "tmp/set_data.bin")
    data = read(path)
    if data is None:
        return
    st.digest["set_data.bin"] = file_digest(path, data)
    if len(data) != SET_DATA_LEN:
        st.bad("set_data.bin", f"{len(data)} bytes, not {SET_DATA_LEN}")
        return
    if struct.unpack_from("<I", data, 0)[0] != SET_DATA_SIG or crc_arc(data[:-2]) != struct.unpack("<H", data[-2:])[0]:
        st.bad("set_data.bin", "signature or its check word does not match")


BAT_HEAD, BAT_SLOTS, BAT_LEN = 64, 101, 80


def bathh_state(root, st):
    """"/app/data/bathh_rcd.bin": a 64-byte head (signature, version, two spare
    words, switch and board numbers, name, records at 64, 101 slots, the last two
    durations), then 101 slots of 80 bytes, the kind at byte 68 (1..4 a record, 0
    never written, 0xFF the slot the next record takes: one, or two neighbours
    while a record is being written)."""
    path = os.path.join(root, "app/data/bathh_rcd.bin")
    data = read(path)
    if data is None:
        return
    st.digest["bathh_rcd.bin"] = file_digest(path, data)
    if len(data) != BAT_HEAD + BAT_SLOTS * BAT_LEN:
        st.bad("bathh_rcd.bin", f"{len(data)} bytes, not {BAT_HEAD + BAT_SLOTS * BAT_LEN}")
        return
    sig = struct.unpack_from("<I", data, 0)[0]
    addr, num = struct.unpack_from("<II", data, 32)
    if (sig, addr, num) != (BAT_SIG, BAT_HEAD, BAT_SLOTS):
        st.bad("bathh_rcd.bin", f"head {sig:#x}/{addr}/{num}")
        return
    free, recs = [], {}
    for i in range(BAT_SLOTS):
        slot = data[BAT_HEAD + i * BAT_LEN:BAT_HEAD + (i + 1) * BAT_LEN]
        kind = slot[68]
        if kind == 0xFF:
            free.append(i)
        elif kind in (1, 2, 3, 4):
            recs[i] = slot
        elif kind != 0 or any(slot):
            st.bad("bathh_rcd.bin", f"slot {i}: kind {kind}")
    if not free or len(free) > 2 or (len(free) == 2 and (free[1] - free[0]) % BAT_SLOTS not in (1, BAT_SLOTS - 1)):
        st.bad("bathh_rcd.bin", f"free slots {free}: not where the next record goes")
    st.records["bathh_rcd.bin"] = recs
    st.free_bat = free


LOGS = {"log_err.txt": 51200, "log_operate.txt": 51200, "log_soe.txt": 51200, "log_yx.txt": 51200,
        "log_printf.txt": 102400}
LOG_RECORD = re.compile(rb"\r\n[^\x00]{1,1024}\x00")


def log_mark(data):
    """Index of the write mark (the newest record's second NUL) as the start-up
    scan finds it: the first NUL NUL pair; None when there is none."""
    k = data.find(b"\x00\x00")
    return None if k < 0 else k + 1


def logs_state(root, st):
    """The circular logs: a file of at most its fixed size; records CR LF, the
    text (1 to 1024 bytes, no NUL), NUL; the newest closed by a second NUL and
    CR LF (the write mark). From the file's start to the mark every byte belongs
    to a record of the current lap; behind the mark lie older records and the
    zeros of a wrap."""
    h = hashlib.sha1()
    logs = {}
    for name, size in LOGS.items():
        data = read(os.path.join(root, "app/data", name))
        if data is None:
            continue
        h.update(name.encode() + b"\0" + data)
        if len(data) > size:
            st.bad("logs", f"{name}: {len(data)} bytes, more than its {size}")
            continue
        if not data.strip(b"\x00"):
            logs[name] = (data, None, [])
            continue
        mark = log_mark(data)
        if mark is None:
            st.bad("logs", f"{name}: no write mark")
            continue
        recs, at = [], 0
        while at < mark:
            m = LOG_RECORD.match(data, at)
            if m is None or m.end() > mark:
                break
            recs.append((at, m.end()))
            at = m.end()
        if at != mark or data[mark:mark + 3] != b"\x00\r\n":
            st.bad("logs", f"{name}: bytes {at}..{mark} before the write mark are no records")
        logs[name] = (data, mark, recs)
    st.digest["logs"] = h.hexdigest()
    st.logs = logs


def logs_lost(prev, cur):
    """Records of the logs before the cut that neither a newer record nor the
    clearing of a wrap may have taken, but that changed: lost. A wrap (the mark
    behind where it was) clears from the old mark to the end and writes again from
    the start, so the records between the new mark and the old one stay."""
    lost = 0
    pl, cl = getattr(prev, "logs", {}), getattr(cur, "logs", {})
    for name, (pdata, pmark, precs) in pl.items():
        if name not in cl or pmark is None:
            if name not in cl and precs:
                lost += len(precs)
            continue
        cdata, cmark, _ = cl[name]
        if cmark is None:
            lost += len(precs)
            continue
        wrapped = cmark < pmark
        for a, b in precs:
            if wrapped and a < cmark + 3:
                continue
            if cdata[a:b] != pdata[a:b]:
                lost += 1
    return lost


def other_files(root):
    """Digest of every file below the root that no kind watches."""
    out = {}
    for d, _dirs, files in os.walk(root):
        for n in files:
            path = os.path.join(d, n)
            rel = os.path.relpath(path, root)
            if rel.startswith(OWN_FILES) or n.endswith((".tmp", ".swp")):
                continue
            data = read(path)
            if data is not None:
                out[rel] = hashlib.sha1(data).hexdigest()
    return out


WATCHED = ("app/data/e2prom.bin", "app/data/mt_pwd.bin", "tmp/rcd_list.txt", "tmp/instu.bin",
           "app/data/bathh_rcd.bin", "app/data/vol_status.bin", "tmp/set_data.bin", "app/HISTORY/", "app/HIS_DB_INFO/", "app/COMTRADE/",
           *("app/data/" + n for n in LOGS))


def take_state(root, prev, instu_ref):
    st = State()
    e2prom_state(root, st, {"img": prev.img} if prev is not None and hasattr(prev, "img") else None)
    history_state(root, st)
    lists_state(root, st)
    comtrade_state(root, st)
    plain_state(root, st, "instu.bin", "/tmp/instu.bin", instu_ref)
    mtpwd_state(root, st)
    bathh_state(root, st)
    volstatus_state(root, st)
    logs_state(root, st)
    setdata_state(root, st)
    st.others = {k: v for k, v in other_files(root).items() if not k.startswith(WATCHED)}
    return st


def lost_records(kind, prev, cur):
    """Records of `prev` missing from `cur`, leaving out what a ring or a capped
    file may drop on its own."""
    before = prev.records.get(kind, {})
    after = cur.records.get(kind, {})
    lost = 0
    if kind == "e2prom events":
        # A record survives unless a newer write took its slot.
        slots = {(a, i): (es_id, body) for (a, i, es_id), body in after.items()}
        for (a, i, es_id), body in before.items():
            now = slots.get((a, i))
            if now is None:
                lost += 1
            elif now[0] == es_id and now[1] != body:
                lost += 1
            elif now[0] != es_id and ((now[0] - es_id) & 0xFFFF) >= 0x8000:
                lost += 1
        return lost
    if kind == "history":
        caps = getattr(cur, "history_counts", {})
        pcaps = getattr(prev, "history_counts", {})
        for (key, text), n in before.items():
            if after.get((key, text), 0) >= n:
                continue
            # A file at its capacity drops its oldest records.
            if caps.get(key, 0) >= pcaps.get(key, 0) and caps.get(key, 0) > 0 and key in caps:
                continue
            lost += n - after.get((key, text), 0)
        return lost
    if kind == "record-list images":
        for key, value in before.items():
            if key[1] == "num":
                continue
            n, lmax, slot = key
            if after.get(key) == value:
                continue
            # A slot may be taken by a newer record once the ring is full.
            if after.get((n, "num"), 0) >= lmax and before.get((n, "num"), 0) >= lmax - 64:
                continue
            lost += 1
        return lost
    if kind == "comtrade":
        if len(after) < len(before):
            lost = sum(1 for k in before if k not in after)
        return lost
    if kind == "bathh_rcd.bin":
        # A record stays in its slot until the ring comes round to it again: the
        # slot freed ahead of the next record (the oldest) may go.
        free = set(getattr(cur, "free_bat", []))
        for slot, body in before.items():
            if after.get(slot) != body and slot not in free:
                lost += 1
        return lost
    if kind == "logs":
        return logs_lost(prev, cur)
    if kind == "e2prom system data":
        if "counters" in before and "counters" in after:
            if any(a < b for a, b in zip(after["counters"], before["counters"])):
                lost += 1
        elif "counters" in before:
            lost += 1
        return lost
    for key, value in before.items():
        if key not in after:
            lost += 1
    return lost


# ---------------------------------------------------------------- settings over IEC 104

T1_ID = 0x5003            # parameter id given to line setting 18 ("过流Ⅰ段时间") in the menu file
LINE_ROW_T1 = 41 + 18     # its SET row in the menu file: 41 public settings come first


def map_menu(root):
    """Gives the stage-I time its parameter id in the menu file the first start wrote."""
    path = os.path.join(root, "app/data/lcd_menu.csv")
    lines = open(path, "rb").read().split(b"\r\n")
    sets = [i for i, ln in enumerate(lines) if ln.startswith(b"SET,")]
    i = sets[LINE_ROW_T1]
    f = lines[i].split(b",")
    f[5], f[6] = b"0x%x" % T1_ID, b"0"
    lines[i] = b",".join(f)
    with open(path, "wb") as fh:
        fh.write(b"\r\n".join(lines))


def para_head(ti, vsq, cot):
    return bytes([ti, vsq, cot, 0]) + struct.pack("<H", 1)


def ioa3(a):
    return struct.pack("<I", a)[:3]


class SettingWriter:
    """A master station that reads the stage-I time back at every start (it must
    be the last value the terminal confirmed as stored, or the one being stored
    at the cut) and then keeps storing new values (preset, then solidify) until
    the terminal is killed; with `operate`, it also closes switch 1 by select and
    execute about once a second (after the protection tripped it)."""

    def __init__(self, port, operate=False):
        self.port = port
        self.operate = operate
        self.ops = 0
        self.acked = None          # last value confirmed stored
        self.in_flight = None      # value whose solidify was sent, not yet confirmed
        self.writes = 0
        self.problems = []
        self.k = 0

    @staticmethod
    def _ask(m, asdu, ti, timeout=3.0):
        m.send_i(asdu)
        return m.expect(lambda f: iec104_master.kind(f) == "I" and len(f) > 8 and f[6] == ti, timeout)

    @staticmethod
    def _cmd(m, dco):
        asdu = bytes([46, 1, 6, 0]) + struct.pack("<H", 1) + ioa3(0x6001) + bytes([dco])
        m.send_i(asdu)
        return m.expect(lambda f: iec104_master.kind(f) == "I" and len(f) > 8 and f[6] == 46
                        and (f[8] & 0x3F) in (7, 9, 44, 45, 46, 47), 3.0)

    def _close(self, m):
        """Select, then execute, a close of switch 1 (double command, DCS 2); a
        refusal (negative confirmation) is an answer too. None when the terminal
        no longer answers."""
        f = self._cmd(m, 0x82)
        if f is None:
            return None
        if f[8] & 0x40:
            return f
        f = self._cmd(m, 0x02)
        if f is not None and not f[8] & 0x40:
            self.ops += 1
        return f

    def run(self, stop):
        pcap = iec104_master.Pcap(os.devnull)
        m = None
        for _ in range(50):
            try:
                m = iec104_master.Master(self.port, pcap, timeout=2.0)
                break
            except OSError:
                if stop.is_set():
                    return
                time.sleep(0.1)
        if m is None:
            return
        try:
            if iec104_master.start_data_transfer(m) is None:
                return
            f = self._ask(m, para_head(202, 1, 6) + struct.pack("<H", 0) + ioa3(T1_ID), 202)
            if f is None:
                return
            got = struct.unpack("<f", f[-4:])[0]
            if self.acked is not None:
                ok = [v for v in (self.acked, self.in_flight) if v is not None and abs(got - v) < 1e-4]
                if not ok:
                    self.problems.append(f"read back {got:.4f}, last confirmed {self.acked:.4f}"
                                         + (f", in flight {self.in_flight:.4f}" if self.in_flight else ""))
                else:
                    self.acked = ok[0]
            else:
                self.acked = got
            self.in_flight = None
            next_op = time.monotonic() + 0.5
            while not stop.is_set():
                if self.operate and time.monotonic() >= next_op:
                    next_op = time.monotonic() + 1.0
                    if self._close(m) is None:
                        return
                self.k += 1
                v = 0.1 + 0.01 * (self.k % 50)
                body = ioa3(T1_ID) + bytes([38, 4]) + struct.pack("<f", v)
                f = self._ask(m, para_head(203, 1, 6) + struct.pack("<H", 0) + bytes([0x80]) + body, 203)
                if f is None or f[8] != 7:
                    return
                self.in_flight = v
                f = self._ask(m, para_head(203, 0, 6) + struct.pack("<H", 0) + bytes([0]), 203)
                if f is None:
                    return
                if f[8] == 7:
                    self.acked, self.in_flight = v, None
                    self.writes += 1
        except (OSError, ValueError, struct.error):
            return
        finally:
            try:
                m.close()
            except OSError:
                pass


# ---------------------------------------------------------------- the maintenance tool

MT_DEFAULT = b"kq907315@".ljust(16, b" ")   # the factory default of the secrets file
MASTER_CODES = (9043, 7586)


def mt_frame(req):
    """68 L L 68 C A <request> CS 16, with C = 0x53 and A = 1."""
    u = bytes([0x53, 0x01]) + bytes(req)
    return bytes([0x68, len(u), len(u), 0x68]) + u + bytes([sum(u) & 0xFF, 0x16])


def invert(b):
    return bytes(~x & 0xFF for x in b)


class MaintTool:
    """The maintenance tool on port 6008: logs in with the password the stored
    file holds, then keeps changing the user password (kept in the EEPROM image)
    and the maintenance password ("/app/data/mt_pwd.bin"), starts and stops the
    battery activation and asks for the recording names (which rewrites
    "/tmp/rcd_list.txt"), until the terminal is killed. After every cut each
    password must be the last one the terminal confirmed, or the one in flight."""

    def __init__(self, port, rnd):
        self.port = port
        self.rnd = rnd
        self.pw1 = None             # user password confirmed (4 digits), as stored
        self.pw1_flight = None
        self.mt = None              # maintenance password confirmed (16 bytes)
        self.mt_flight = None
        self.list_flight = False
        self.count = {"e2prom passwords": 0, "mt_pwd.bin": 0, "record list": 0, "battery": 0}
        self.problems = []
        self.k = 0

    def settle(self, st):
        """Checks the stored passwords against what was confirmed and takes them
        as the starting point of the next run."""
        stored_pw1 = st.records.get("e2prom passwords", {}).get("password 1")
        pw1 = stored_pw1.split(b"\0")[0].decode("latin-1") if stored_pw1 else None
        if self.pw1 is not None and pw1 not in (self.pw1, self.pw1_flight):
            self.problems.append(("e2prom passwords", f"user password {pw1!r} stored, {self.pw1!r} confirmed"
                                  + (f", {self.pw1_flight!r} in flight" if self.pw1_flight else "")))
        mt = st.records.get("mt_pwd.bin", {}).get("password")
        if self.mt is not None and mt not in (self.mt, self.mt_flight):
            self.problems.append(("mt_pwd.bin", f"maintenance password {mt!r} stored, {self.mt!r} confirmed"
                                  + (f", {self.mt_flight!r} in flight" if self.mt_flight else "")))
        self.pw1, self.pw1_flight = pw1, None
        self.mt, self.mt_flight = mt, None
        self.list_flight = False

    def _ask(self, sock, req, timeout=3.0):
        sock.sendall(mt_frame(req))
        sock.settimeout(timeout)
        f = b""
        while len(f) < 4 or len(f) < f[1] + 6:
            chunk = sock.recv(1024)
            if not chunk:
                raise ConnectionError("closed")
            f += chunk
        if f[0] != 0x68 or f[1] != f[2] or f[3] != 0x68 or f[-1] != 0x16 or f[-2] != sum(f[4:-2]) & 0xFF:
            raise ValueError("malformed reply " + f.hex())
        return f[6:-2]

    def run(self, stop):
        sock = None
        deadline = time.monotonic() + 15
        while sock is None:
            try:
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=2)
            except OSError:
                if stop.is_set() or time.monotonic() > deadline:
                    return
                time.sleep(0.1)
        try:
            pwd = self.mt if self.mt is not None else MT_DEFAULT
            a = self._ask(sock, [0x8A, 52] + list(invert(pwd)) + list(b"powercut") + [0])
            if a[:2] != bytes([0x8A, 0xB4]):
                self.problems.append(("mt_pwd.bin", f"login with the stored password refused ({a.hex()})"))
                return
            while not stop.is_set():
                self.k += 1
                op = self.rnd.choice(("pw1", "pw1", "mt", "mt", "list", "bat"))
                if op == "pw1":
                    new = "%04d" % (1000 + self.k % 8000)
                    olds = [int(self.pw1)] if self.pw1 and self.pw1.isdigit() else list(MASTER_CODES)
                    for old in olds:
                        self.pw1_flight = new
                        a = self._ask(sock, [0x8A, 19] + list(struct.pack("<HH", old, int(new))))
                        if a[1] == 0x93:
                            self.pw1, self.pw1_flight = new, None
                            self.count["e2prom passwords"] += 1
                            break
                        if a[1] != 0x53 or a[2] != 0x0B:
                            break     # refused for another reason: the write may have been tried
                elif op == "mt":
                    old = self.mt if self.mt is not None else MT_DEFAULT
                    new = MT_DEFAULT if old != MT_DEFAULT else (b"pc%05d" % self.k).ljust(16, b" ")
                    self.mt_flight = new
                    a = self._ask(sock, [0x8A, 51] + list(invert(old)) + list(invert(new)))
                    if a[1] == 0xB3:
                        self.mt, self.mt_flight = new, None
                        self.count["mt_pwd.bin"] += 1
                elif op == "list":
                    self.list_flight = True
                    a = self._ask(sock, [0x8A, 48, 0])
                    self.list_flight = False
                    if a[1] == 0xB0:
                        self.count["record list"] += 1
                else:
                    start = self.rnd.random() < 0.5
                    a = self._ask(sock, [0x8A, 17, 1 if start else 0, 0 if start else 1])
                    if a[1] == 0x91:
                        self.count["battery"] += 1
                time.sleep(self.rnd.uniform(0.02, 0.3))
        except (OSError, ValueError, ConnectionError, IndexError):
            return
        finally:
            sock.close()


# ---------------------------------------------------------------- the campaign

def write_json(path, obj):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(obj, f)
    os.replace(tmp, path)


def in_place(root, links, kind):
    """True when the file of `kind` still is the file linked before the run (its
    inode) but holds other bytes: rewritten in place."""
    path, link = os.path.join(root, WHOLE[kind].lstrip("/")), links.get(kind)
    if link is None:
        return False
    try:
        same = os.path.samefile(path, link[0])
    except OSError:
        return False
    return same and read(path) != link[1]


def link_whole(root, links):
    """Hard links of the files that are replaced whole, so that an inode cannot be
    reused while the run lasts, with their bytes."""
    d = os.path.join(root, "powercut-links")
    os.makedirs(d, exist_ok=True)
    for kind in list(links):
        try:
            os.unlink(links.pop(kind)[0])
        except OSError:
            pass
    for kind, fixed in WHOLE.items():
        path = os.path.join(root, fixed.lstrip("/"))
        data = read(path)
        if data is None:
            continue
        link = os.path.join(d, kind.replace(" ", "_"))
        try:
            os.link(path, link)
        except OSError:
            continue
        links[kind] = (link, data)


def worker(args):
    """One terminal on its own root: cut after cut until the stop file appears or
    its own limit is reached; the counts go to the result file after every cut."""
    os.environ["PLENWICK_BUILD"] = args.build
    import e2e_support  # noqa: E402 - reads PLENWICK_BUILD
    rnd = random.Random(args.seed)
    # One terminal in four plays the sectionalizer (the state file is written by
    # both; the trip counters and recordings only by the feeder).
    profile = "fa" if args.worker % 4 == 1 else "feeder"
    tag = f"powercut[{args.worker} {profile}]"
    print(f"{tag}: seed {args.seed}", flush=True)

    t = e2e_support.Terminal(maint_ports=True)
    build = args.build
    cfg = ["--frozen-energy", "--battery-input"] + (["--load-side-pt"] if profile == "fa" else [])
    subprocess.run([os.path.join(build, "cfgwriter"), *cfg], env=t.env, check=True, stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(build, "setwriter"), *(SETTINGS if profile == "feeder" else FA_SETTINGS)],
                   env=t.env, check=True, stdout=subprocess.DEVNULL)
    scn = t.path("/tmp/powercut.scn")
    scenario(scn, rnd, profile)

    # A first start writes the default menu file; the stage-I time gets its id.
    t0 = time.time()
    t.start(sim_args=("-s", scn))
    if not t.out.wait_for("主循环启动...", timeout=90):
        raise SystemExit(f"{tag}: the terminal did not start:\n" + t.out.text()[-3000:])
    t.halt()
    WINDOWS.append((t0, time.time()))
    map_menu(t.root)
    writer = SettingWriter(t.port_104, operate=profile == "feeder")
    tool = MaintTool(t.port_mt, rnd)

    cuts = {k: 0 for k in KINDS}
    corrupt = {k: 0 for k in KINDS}
    lost = {k: 0 for k in KINDS}
    placed = {k: 0 for k in KINDS}
    findings = []
    extra = {"started": 0, "cuts": 0, "early": 0, "trip counter": [None, None], "operations": 0, "battery commands": 0,
             "unwatched": {}}
    instu_ref = None
    prev = take_state(t.root, None, None)
    tool.settle(prev)
    links = {}
    begin = time.monotonic()

    def note(kind, text):
        findings.append(f"cut {n} ({profile}): {kind}: {text}")

    def save():
        write_json(args.result, {"profile": profile, "cuts": cuts, "corrupt": corrupt, "lost": lost,
                                 "in place": placed, "findings": findings, "extra": extra,
                                 "seconds": time.monotonic() - begin})

    n = 0
    try:
        while n < args.max_cuts and not os.path.exists(args.stop):
            link_whole(t.root, links)
            # Each run starts its wall clock a few seconds before a quarter hour, so
            # many cuts fall while the dated history files take a new section and
            # the minute's extremes (and, every 96 runs, a new day's files).
            clock = CLOCK_BASE + 900.0 * (n + 1) - rnd.uniform(1.0, 5.0)
            t.env["PLENWICK_CLOCK_START"] = repr(clock)
            t.env["PLENWICK_CLOCK_ANCHOR"] = repr(time.time())
            wall0 = time.time()
            t.start(sim_args=("-s", scn))
            # Most cuts fall in the running main loop; some during the start-up,
            # where "/tmp/instu.bin" is rewritten.
            early = rnd.random() >= 0.85
            threads, stop = [], threading.Event()
            before = (writer.writes, writer.ops, dict(tool.count))
            if not early:
                if not t.out.wait_for("主循环启动...", timeout=90):
                    note("start", "the terminal did not start:\n" + t.out.text()[-2000:])
                    t.proc.kill()
                else:
                    extra["started"] += 1
                    if instu_ref is None:
                        instu_ref = read(t.path("/tmp/instu.bin"))
                    for target in (writer.run, tool.run):
                        th = threading.Thread(target=target, args=(stop,), daemon=True)
                        th.start()
                        threads.append(th)
                    time.sleep(rnd.uniform(0.0, args.max_wait))
            else:
                extra["early"] += 1
                time.sleep(rnd.uniform(0.0, 1.5))
            if t.proc.poll() is not None:
                note("run", f"the terminal ended by itself (status {t.proc.returncode}):\n" + t.out.text()[-2000:])
            # The writes in flight at the moment of the cut.
            flight = {"settings over IEC 104": writer.in_flight is not None,
                      "e2prom passwords": tool.pw1_flight is not None,
                      "mt_pwd.bin": tool.mt_flight is not None,
                      "record list": tool.list_flight}
            os.kill(t.proc.pid, signal.SIGKILL)
            t.proc.wait()
            stop.set()
            for th in threads:
                th.join(timeout=10)
            WINDOWS.append((clock, clock + (time.time() - wall0)))
            wrote = {"settings over IEC 104": writer.writes > before[0],
                     "e2prom passwords": tool.count["e2prom passwords"] > before[2]["e2prom passwords"],
                     "mt_pwd.bin": tool.count["mt_pwd.bin"] > before[2]["mt_pwd.bin"],
                     "record list": tool.count["record list"] > before[2]["record list"]}
            extra["operations"] += writer.ops - before[1]
            extra["battery commands"] += tool.count["battery"] - before[2]["battery"]
            if threads and (flight["settings over IEC 104"] or wrote["settings over IEC 104"]):
                cuts["settings over IEC 104"] += 1
            if writer.problems:
                lost["settings over IEC 104"] += len(writer.problems)
                for p in writer.problems:
                    note("settings over IEC 104", p)
                writer.problems = []
            for p in t.procs:
                if p is not t.proc and p.poll() is None:
                    p.send_signal(signal.SIGINT)
                    try:
                        p.wait(timeout=5)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        p.wait()
            t.out.thread.join(timeout=5)
            t.proc.stdout.close()
            for m in ("runtime error:", "ERROR: AddressSanitizer"):
                if m in t.out.text():
                    note("sanitizer", t.out.text()[-3000:])
            t.procs = []

            cur = take_state(t.root, prev, instu_ref)
            tool.settle(cur)
            for kind, text in tool.problems:
                lost[kind] += 1
                note(kind, text)
            tool.problems = []
            for k in KINDS:
                if k == "settings over IEC 104":
                    continue
                changed = cur.digest.get(k) != prev.digest.get(k)
                if changed or flight.get(k) or wrote.get(k) or (early and k == "instu.bin"):
                    cuts[k] += 1
                probs = cur.problems.get(k, [])
                if probs:
                    corrupt[k] += 1
                    note(k, "; ".join(probs[:5]))
                lr = lost_records(k, prev, cur)
                if lr:
                    lost[k] += lr
                    note(k, f"{lr} records stored before the cut are gone")
                if k in WHOLE and in_place(t.root, links, k):
                    placed[k] += 1
                    note(k, f"{WHOLE[k]} was rewritten in place")
            # A stored file no kind watches that the run rewrote (the first start writes
            # some once): named in the table, so that it gets a kind of its own.
            if n > 0:
                for rel, dig in cur.others.items():
                    if prev.others.get(rel) not in (None, dig):
                        extra["unwatched"][rel] = extra["unwatched"].get(rel, 0) + 1
            extra["half recordings"] = extra.get("half recordings", 0) + len(getattr(cur, "half_dat", set()))
            extra["history temporaries"] = extra.get("history temporaries", 0) + len(getattr(cur, "history_tmp", set()))
            if threads:
                for base in sorted(getattr(prev, "half_dat", set()) & getattr(cur, "half_dat", set())):
                    corrupt["comtrade"] += 1
                    note("comtrade", f"{base}.dat without its .cfg, left behind after the start")
                for path, _, _ in sorted(getattr(prev, "history_tmp", set()) & getattr(cur, "history_tmp", set())):
                    corrupt["history"] += 1
                    note("history", f"{path}: a temporary left behind after the start")
            c = cur.records.get("e2prom system data", {}).get("counters")
            if c is not None:
                if extra["trip counter"][0] is None:
                    extra["trip counter"][0] = c[0]
                extra["trip counter"][1] = c[0]
            prev = cur
            n += 1
            extra["cuts"] = n
            save()
            if n % 10 == 0:
                print(f"{tag}: {n} cuts", flush=True)
    finally:
        for p in t.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        save()
        if args.keep:
            print(f"{tag}: root kept at {t.root}", flush=True)
        else:
            t.stop()
    return 0


def campaign(args):
    """Runs the workers side by side and stops them once every kind that is
    written has its cuts; prints the table."""
    import tempfile
    work = tempfile.mkdtemp(prefix="plenwick-powercut-")
    stop = os.path.join(work, "stop")
    jobs = max(1, args.jobs)
    per_job = max(1, 10 * args.cuts // jobs)
    print(f"powercut: {args.cuts} cuts a kind, {jobs} terminals, seed {args.seed}, build {args.build}", flush=True)
    began = time.monotonic()
    procs = []
    for k in range(jobs):
        res = os.path.join(work, f"result-{k}.json")
        cmd = [sys.executable, os.path.abspath(__file__), "--worker", str(k), "--seed", str(args.seed + k),
               "--build", args.build, "--result", res, "--stop", stop, "--max-cuts", str(per_job),
               "--max-wait", str(args.max_wait)] + (["--keep"] if args.keep else [])
        procs.append((subprocess.Popen(cmd), res))

    def gather():
        rs = []
        for _, res in procs:
            try:
                with open(res, encoding="utf-8") as f:
                    rs.append(json.load(f))
            except (OSError, ValueError):
                pass
        tot = {c: {k: sum(r[c][k] for r in rs) for k in KINDS} for c in ("cuts", "corrupt", "lost", "in place")}
        return rs, tot

    last = 0.0
    while any(p.poll() is None for p, _ in procs):
        time.sleep(2.0)
        rs, tot = gather()
        # A kind counts as driven once a cut fell on it; every kind then needs its cuts.
        driven = [k for k in KINDS if tot["cuts"][k] > 0]
        if rs and driven and all(tot["cuts"][k] >= args.cuts for k in driven) and not os.path.exists(stop):
            open(stop, "w").close()
        if time.monotonic() - last > 60:
            last = time.monotonic()
            print("powercut: %d s, cuts %s" % (time.monotonic() - began,
                                                ", ".join(f"{k} {tot['cuts'][k]}" for k in KINDS)), flush=True)
    rs, tot = gather()
    findings = [f for r in rs for f in r["findings"]]
    for f in findings[:40]:
        print(f)
    print(f"\n{'kind':<22} {'cuts':>6} {'corrupt':>8} {'lost':>6} {'in place':>9}  stored files and counters cut")
    for k in KINDS:
        note = ""
        if tot["cuts"][k] == 0:
            note = "  not covered: " + NOT_WRITTEN.get(k, "never written")
        print(f"{k:<22} {tot['cuts'][k]:>6} {tot['corrupt'][k]:>8} {tot['lost'][k]:>6} {tot['in place'][k]:>9}  "
              f"{COVERS[k]}{note}")
    unwatched = {}
    for r in rs:
        for rel, c in r["extra"].get("unwatched", {}).items():
            unwatched[rel] = unwatched.get(rel, 0) + c
    if unwatched:
        print("rewritten by the terminal between cuts but watched by no kind: " +
              ", ".join(f"/{rel} ({c})" for rel, c in sorted(unwatched.items())))
    else:
        print("every file the terminal rewrote between cuts belongs to a kind above")
    for r in rs:
        e = r["extra"]
        print(f"terminal ({r['profile']}): {e['cuts']} cuts ({e['early']} during the start-up), started "
              f"{e['started']} times, {e['operations']} remote closes confirmed, {e['battery commands']} battery "
              f"commands, trip counter {e['trip counter'][0]} -> {e['trip counter'][1]}, "
              f"{e.get('half recordings', 0)} half recordings and {e.get('history temporaries', 0)} history "
              f"temporaries found after a cut, {r['seconds']:.0f} s")
    print(f"{len(findings)} findings, {time.monotonic() - began:.0f} s in all")
    bad = any(p.returncode for p, _ in procs)
    if bad:
        print("powercut: a terminal's campaign ended with an error")
    import shutil
    shutil.rmtree(work, ignore_errors=True)
    return 1 if findings or bad or any(tot["corrupt"].values()) or any(tot["lost"].values()) else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cuts", type=int, default=int(os.environ.get("POWERCUT_CUTS", "200")),
                    help="cuts wanted for every kind")
    ap.add_argument("--jobs", type=int, default=int(os.environ.get("POWERCUT_JOBS", "4")),
                    help="terminals side by side")
    ap.add_argument("--build", default=os.environ.get("PLENWICK_BUILD", os.path.join(SOURCE, "build", "debug")))
    ap.add_argument("--seed", type=int, default=int(os.environ.get("POWERCUT_SEED", str(int(time.time())))))
    ap.add_argument("--max-wait", type=float, default=6.0, help="longest run before a cut, seconds")
    ap.add_argument("--keep", action="store_true", help="keep the roots")
    ap.add_argument("--worker", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--result", help=argparse.SUPPRESS)
    ap.add_argument("--stop", help=argparse.SUPPRESS)
    ap.add_argument("--max-cuts", type=int, default=2000, help=argparse.SUPPRESS)
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    if args.worker is not None:
        return worker(args)
    return campaign(args)


if __name__ == "__main__":
    sys.exit(main())
