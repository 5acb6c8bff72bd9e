#!/usr/bin/python3
"""Power-cut campaign: the whole terminal on its simulated co-processor, killed
with SIGKILL at random moments while it rewrites its stored files, restarted on
the same root, and every stored file checked after every cut.

    tools/powercut.py [--cuts N] [--build DIR] [--seed S] [--keep]

POWERCUT_CUTS (default 200) is the number of cuts; each cut falls on a terminal
that is storing every kind at once: input changes (events in the EEPROM image's
event and important areas, the SOE history, the system-data counters), current
steps over the commissioned overcurrent alarm (protection events, COMTRADE pairs
and their record list), the restart records of the user log, the internal-state
description "/tmp/instu.bin" written at every start. A cut is counted for a kind
when that kind changed on the disk between the start and the cut.

After every cut, before the next start, each file must be the old or the new
version, never a torn one (the checks below are written from the stored layouts,
not from the terminal's code), and nothing that was stored before the cut may be
missing. Prints one table: kind, cuts, corrupt files, lost records. Exit status 1
on any corrupt file or lost record.
"""
import argparse
import hashlib
import os
import random
import re
import signal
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
PASSWORDS = (0x10040, 0x1004C)              # 8 bytes, then CRC-16/MODBUS
SYSTEM_DATA, SYSTEM_DATA_LEN = 0x1FC00, 256  # CRC-16/MODBUS of bytes 2..253 at 254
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

KINDS = ["settings over IEC 104", "e2prom settings", "e2prom passwords", "e2prom system data", "e2prom events", "history",
         "record-list images", "comtrade", "record list", "instu.bin", "bathh_rcd.bin", "vol_status.bin"]
NOT_WRITTEN = {"vol_status.bin": "no writer of this file yet",
               "bathh_rcd.bin": "written only by a battery activation, which no input here starts",
               "e2prom settings": "no setting write reached the store before a cut",
               "e2prom passwords": "no password is rewritten by a running terminal here; checked as never lost",
               "e2prom system data": "the counters change on trips and closes, which the alarm-only "
                                     "commissioning here does not make; checked as never lost",
               "record list": "no running path writes rcd_list.txt yet (its writer waits for the maintenance "
                              "side); checked when present"}

# Commissioning: the demonstration configuration, overcurrent stage I of switch 1
# as an alarm at 5 A / 0.1 s with the fault recording on, events sent, history on,
# a 10 s preset window for the settings a master stores.
SETTINGS = ["L2=0", "L17=5", "L18=0.1", "L148=0", "C54=1", "E9=1", "C65=1", "C66=0", "E10=10"]
IA1 = 9                  # converter input of switch 1's phase A
DI_BITS = (4, 5)         # switch 3's positions: its breaker is left out of the scenario
SCENARIO_SECONDS = 600
CLOCK_BASE = 1798732800 - 28800   # local midnight of 2027-01-01 (the terminal keeps UTC+8)


def crc_modbus(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def scenario(path, rnd):
    with open(os.path.join(SOURCE, "sim", "default.scn"), encoding="utf-8") as f:
        text = f.read()
    lines = [ln for ln in text.splitlines() if not ln.startswith("breaker 3 ")]
    t = 0.5
    while t < SCENARIO_SECONDS:
        lines.append(f"at {t:.3f} di {rnd.choice(DI_BITS)} {rnd.choice(('on', 'off'))}")
        t += rnd.uniform(0.03, 0.25)
    t = 1.0
    while t < SCENARIO_SECONDS:
        lines.append(f"at {t:.3f} chan {IA1} amp 15 phase -30 phys")
        lines.append(f"at {t + 0.4:.3f} chan {IA1} amp 1.0 phase -30 phys")
        t += rnd.uniform(2.0, 4.0)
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
        ok = [c for c in (own, shadow) if c != b"\xff" * 10 and crc_modbus(c[:8]) == struct.unpack("<H", c[8:])[0]]
        if pimg is not None:
            pown = pimg[off:off + 10]
            pshadow = pimg[off - SHADOW_DELTA:off - SHADOW_DELTA + 10]
            pok = [c for c in (pown, pshadow) if crc_modbus(c[:8]) == struct.unpack("<H", c[8:])[0]]
            if pok and not ok:
                st.bad("e2prom passwords", f"password {i + 1}: no copy passes its check any more")
        if ok:
            st.records.setdefault("e2prom passwords", {})[f"password {i + 1}"] = ok[0][:8]
    st.digest["e2prom passwords"] = h.hexdigest()

    own, shadow = pair(SYSTEM_DATA, SYSTEM_DATA_LEN)
    st.digest["e2prom system data"] = hashlib.sha1(own + shadow).hexdigest()
    good = [c for c in (own, shadow) if crc_modbus(c[2:254]) == struct.unpack("<H", c[254:256])[0]]
    if good:
        tz, hz = struct.unpack("<HH", good[0][2:6])
        st.records.setdefault("e2prom system data", {})["counters"] = (tz, hz)
    elif own != b"\xff" * SYSTEM_DATA_LEN and own != b"\x00" * SYSTEM_DATA_LEN:
        st.bad("e2prom system data", "neither copy passes its check")

    h = hashlib.sha1()
    recs = {}
    for area, (base, cap) in AREAS.items():
        ids = []
        for i in range(cap):
            r = img[base + i * REC:base + (i + 1) * REC]
            h.update(r)
            if r[0] != SAVED:
                break
            es_id = struct.unpack("<H", r[2:4])[0]
            ev_type = r[8]
            sec, nsec = struct.unpack("<qq", r[56:72])
            if (ev_type & 0x0F) == 0 or not (1_500_000_000 < sec < 4_200_000_000) or not 0 <= nsec < 1_000_000_000:
                st.bad("e2prom events", f"{area} record {i}: not a whole event (type {ev_type}, time {sec}.{nsec})")
            ids.append(es_id)
            # The acknowledge byte may change; the rest of a stored record never does.
            recs[(area, i, es_id)] = r[:1] + r[2:]
        # Sequence ids follow the write order around the ring: at most one step back.
        steps_back = sum(1 for a, b in zip(ids, ids[1:]) if ((b - a) & 0xFFFF) != 1)
        if steps_back > 1:
            st.bad("e2prom events", f"{area}: sequence ids broken in {steps_back} places")
    st.records["e2prom events"] = recs
    st.digest["e2prom events"] = h.hexdigest()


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
            if not os.path.exists(os.path.join(d, base + ".cfg")):
                st.bad("comtrade", f"{n}: no configuration file beside it")
        else:
            st.bad("comtrade", f"{n}: not a recording")
    st.records["comtrade"] = recs
    st.digest["comtrade"] = h.hexdigest()
    lst = read(os.path.join(root, "tmp/rcd_list.txt"))
    if lst is not None:
        st.digest["record list"] = hashlib.sha1(lst).hexdigest()
        if lst and not lst.endswith(b"\n"):
            st.bad("record list", "rcd_list.txt ends inside a name")
        if not lst and recs:
            st.bad("record list", "rcd_list.txt is empty while recordings exist")


def plain_state(root, st, name, fixed, reference):
    data = read(os.path.join(root, fixed.lstrip("/")))
    if data is None:
        return
    st.digest[name] = hashlib.sha1(data).hexdigest()
    if reference is not None and data != reference:
        st.bad(name, f"{fixed}: {len(data)} bytes, not the {len(reference)} the terminal writes")


def take_state(root, prev, instu_ref):
    st = State()
    e2prom_state(root, st, {"img": prev.img} if prev is not None and hasattr(prev, "img") else None)
    history_state(root, st)
    lists_state(root, st)
    comtrade_state(root, st)
    plain_state(root, st, "instu.bin", "/tmp/instu.bin", instu_ref)
    plain_state(root, st, "bathh_rcd.bin", "/app/data/bathh_rcd.bin", None)
    plain_state(root, st, "vol_status.bin", "/app/data/vol_status.bin", None)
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
    the terminal is killed."""

    def __init__(self, port):
        self.port = port
        self.acked = None          # last value confirmed stored
        self.in_flight = None      # value whose solidify was sent, not yet confirmed
        self.writes = 0
        self.problems = []
        self.k = 0

    @staticmethod
    def _ask(m, asdu, ti, timeout=3.0):
        m.send_i(asdu)
        return m.expect(lambda f: iec104_master.kind(f) == "I" and len(f) > 8 and f[6] == ti, timeout)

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
            while not stop.is_set():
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


# ---------------------------------------------------------------- the campaign

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cuts", type=int, default=int(os.environ.get("POWERCUT_CUTS", "200")))
    ap.add_argument("--build", default=os.environ.get("PLENWICK_BUILD", os.path.join(SOURCE, "build", "debug")))
    ap.add_argument("--seed", type=int, default=int(os.environ.get("POWERCUT_SEED", str(int(time.time())))))
    ap.add_argument("--max-wait", type=float, default=6.0, help="longest run before a cut, seconds")
    ap.add_argument("--keep", action="store_true", help="keep the root")
    args = ap.parse_args()
    os.environ["PLENWICK_BUILD"] = args.build
    import e2e_support  # noqa: E402 - reads PLENWICK_BUILD
    rnd = random.Random(args.seed)
    print(f"powercut: {args.cuts} cuts, seed {args.seed}, build {args.build}", flush=True)

    t = e2e_support.Terminal()
    build = args.build
    subprocess.run([os.path.join(build, "cfgwriter"), "--frozen-energy"], env=t.env, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(build, "setwriter"), *SETTINGS], env=t.env, check=True,
                   stdout=subprocess.DEVNULL)
    scn = t.path("/tmp/powercut.scn")
    scenario(scn, rnd)

    # A first start writes the default menu file; the stage-I time gets its id.
    t.start(sim_args=("-s", scn))
    if not t.out.wait_for("主循环启动...", timeout=60):
        raise SystemExit("powercut: the terminal did not start:\n" + t.out.text()[-3000:])
    t.halt()
    map_menu(t.root)
    writer = SettingWriter(t.port_104)

    cuts = {k: 0 for k in KINDS}
    corrupt = {k: 0 for k in KINDS}
    lost = {k: 0 for k in KINDS}
    findings = []
    instu_ref = None
    prev = take_state(t.root, None, None)
    started_ok = 0
    try:
        for n in range(args.cuts):
            # Each run starts its wall clock a few seconds before a quarter hour, so
            # many cuts fall while the dated history files take a new section and
            # the minute's extremes (and, every 96 runs, a new day's files).
            t.env["PLENWICK_CLOCK_START"] = repr(CLOCK_BASE + 900.0 * (n + 1) - rnd.uniform(1.0, 5.0))
            t.env["PLENWICK_CLOCK_ANCHOR"] = repr(time.time())
            t.start(sim_args=("-s", scn))
            # Most cuts fall in the running main loop; some during the start-up,
            # where "/tmp/instu.bin" is rewritten.
            early = rnd.random() >= 0.85
            th = stop = None
            if not early:
                if not t.out.wait_for("主循环启动...", timeout=60):
                    findings.append(f"cut {n}: the terminal did not start:\n" + t.out.text()[-2000:])
                    t.proc.kill()
                else:
                    started_ok += 1
                    if instu_ref is None:
                        instu_ref = read(t.path("/tmp/instu.bin"))
                    stop = threading.Event()
                    th = threading.Thread(target=writer.run, args=(stop,), daemon=True)
                    th.start()
                    before_writes = writer.writes
                    time.sleep(rnd.uniform(0.0, args.max_wait))
            else:
                time.sleep(rnd.uniform(0.0, 1.5))
            if t.proc.poll() is not None:
                findings.append(f"cut {n}: the terminal ended by itself (status {t.proc.returncode}):\n"
                                + t.out.text()[-2000:])
            os.kill(t.proc.pid, signal.SIGKILL)
            t.proc.wait()
            if th is not None:
                stop.set()
                th.join(timeout=10)
                if writer.writes > before_writes or writer.in_flight is not None:
                    cuts["settings over IEC 104"] += 1
                if writer.problems:
                    lost["settings over IEC 104"] += len(writer.problems)
                    findings.extend(f"cut {n}: settings: {p}" for p in writer.problems)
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
                    findings.append(f"cut {n}: sanitizer report:\n" + t.out.text()[-3000:])
            t.procs = []

            cur = take_state(t.root, prev, instu_ref)
            for k in KINDS:
                if k == "settings over IEC 104":
                    continue
                if cur.digest.get(k) != prev.digest.get(k) or (early and k == "instu.bin"):
                    cuts[k] += 1
                probs = cur.problems.get(k, [])
                if probs:
                    corrupt[k] += 1
                    findings.append(f"cut {n}: {k}: " + "; ".join(probs[:5]))
                lr = lost_records(k, prev, cur)
                if lr:
                    lost[k] += lr
                    findings.append(f"cut {n}: {k}: {lr} records stored before the cut are gone")
            prev = cur
            if (n + 1) % 10 == 0:
                print(f"powercut: {n + 1} cuts", flush=True)
    finally:
        for p in t.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        if args.keep:
            print(f"powercut: root kept at {t.root}")
        else:
            t.stop()

    for f in findings[:40]:
        print(f)
    print(f"\n{'kind':<22} {'cuts':>6} {'corrupt':>8} {'lost':>6}")
    for k in KINDS:
        note = ""
        if k in NOT_WRITTEN and cuts[k] == 0:
            note = "  not covered: " + NOT_WRITTEN[k]
        print(f"{k:<22} {cuts[k]:>6} {corrupt[k]:>8} {lost[k]:>6}{note}")
    print(f"started {started_ok} times; {len(findings)} findings")
    return 1 if any(corrupt.values()) or any(lost.values()) or findings else 0


if __name__ == "__main__":
    sys.exit(main())
