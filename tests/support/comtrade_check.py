#!/usr/bin/python3
"""An independent reader of COMTRADE 1999 recordings (IEEE C37.111-1999), written
from the standard's file layout, used by the tests to check every pair the
recorder makes.

    comtrade_check.py NAME.cfg [--column N]...

Reads NAME.cfg and NAME.dat beside it, checks the configuration's line formats and
field counts, the channel counts, nrates/samp/endsamp, the two dates, the file
type, the time multiplier, and the data file: ASCII rows or BINARY records of
4 + 4 + 2A + 2*ceil(D/16) bytes, row numbers 1..endsamp, timestamps that never go
back. Text fields may be GBK. On success prints one JSON object (the header, the
first timestamps, and the analog columns asked for, in raw counts) and exits 0;
on the first violation prints the reason and exits 1.
"""
import json
import math
import re
import struct
import sys

DATE = re.compile(r"^(\d{1,2})/(\d{1,2})/(\d{4}),(\d{1,2}):(\d{2}):(\d{2}(?:\.\d{1,6})?)$")


class Bad(Exception):
    pass


def need(cond, why):
    if not cond:
        raise Bad(why)


def as_int(text, what):
    need(re.fullmatch(r"[+-]?\d+", text.strip()) is not None, "%s is not an integer: %r" % (what, text))
    return int(text)


def as_real(text, what):
    try:
        v = float(text)
    except ValueError:
        raise Bad("%s is not a number: %r" % (what, text))
    need(math.isfinite(v), "%s is not finite: %r" % (what, text))
    return v


def check_date(text, what):
    m = DATE.match(text)
    need(m is not None, "%s is not dd/mm/yyyy,hh:mm:ss.ssssss: %r" % (what, text))
    d, mo, y, h, mi = (int(m.group(i)) for i in range(1, 6))
    s = float(m.group(6))
    need(1 <= d <= 31 and 1 <= mo <= 12 and h < 24 and mi < 60 and s < 60, "%s out of range: %r" % (what, text))
    return text


def read_cfg(raw):
    need(raw.endswith(b"\r\n"), "the configuration does not end with CR LF")
    text = raw.decode("gbk")   # station, channel and unit texts may be GBK
    lines = text.split("\r\n")[:-1]
    need(all("\n" not in l and "\r" not in l for l in lines), "a line is not ended by CR LF")
    it = iter(lines)

    def line(what):
        try:
            return next(it)
        except StopIteration:
            raise Bad("the configuration ends before " + what)

    f = line("the station line").split(",")
    need(len(f) == 3, "station line: 3 fields expected, %d" % len(f))
    need(f[2] == "1999", "revision year %r" % f[2])
    cfg = {"station_name": f[0], "rec_dev_id": f[1], "rev_year": f[2]}

    f = line("the channel counts").split(",")
    need(len(f) == 3, "channel counts: 3 fields expected")
    tt = as_int(f[0], "TT")
    need(f[1].endswith("A") and f[2].endswith("D"), "channel counts need ##A and ##D: %r" % f)
    na, nd = as_int(f[1][:-1], "A"), as_int(f[2][:-1], "D")
    need(tt == na + nd, "TT %d is not A + D = %d" % (tt, na + nd))
    cfg.update(TT=tt, A=na, D=nd)

    analog = []
    for i in range(na):
        f = line("analog channel %d" % (i + 1)).split(",")
        need(len(f) == 13, "analog channel %d: 13 fields expected, %d" % (i + 1, len(f)))
        need(as_int(f[0], "An") == i + 1, "analog channel numbers must run 1..A")
        need(len(f[1]) <= 64 and len(f[2]) <= 2 and len(f[3]) <= 64 and len(f[4]) <= 32, "field too long")
        a, b, skew = (as_real(x, "a/b/skew") for x in f[5:8])
        lo, hi = as_int(f[8], "min"), as_int(f[9], "max")
        need(-99999 <= lo <= hi <= 99999, "min/max %d %d" % (lo, hi))
        p, s = as_real(f[10], "primary"), as_real(f[11], "secondary")
        need(f[12] in ("P", "S", "p", "s"), "PS must be P or S: %r" % f[12])
        analog.append({"ch_id": f[1], "ph": f[2], "ccbm": f[3], "uu": f[4], "a": a, "b": b, "skew": skew,
                       "min": lo, "max": hi, "primary": p, "secondary": s, "ps": f[12]})
    digital = []
    for i in range(nd):
        f = line("digital channel %d" % (i + 1)).split(",")
        need(len(f) == 5, "digital channel %d: 5 fields expected, %d" % (i + 1, len(f)))
        need(as_int(f[0], "Dn") == i + 1, "digital channel numbers must run 1..D")
        need(f[4] in ("0", "1"), "normal state y must be 0 or 1")
        digital.append({"ch_id": f[1], "ph": f[2], "ccbm": f[3], "y": int(f[4])})
    cfg["analog"], cfg["digital"] = analog, digital

    cfg["lf"] = as_real(line("the line frequency"), "lf")
    nrates = as_int(line("nrates"), "nrates")
    need(nrates >= 0, "nrates")
    rates = []
    for _ in range(max(nrates, 1)):
        f = line("samp,endsamp").split(",")
        need(len(f) == 2, "samp,endsamp: 2 fields")
        rates.append((as_real(f[0], "samp"), as_int(f[1], "endsamp")))
    cfg["nrates"], cfg["rates"] = nrates, rates
    cfg["first_time"] = check_date(line("the first sample time"), "first sample time")
    cfg["trigger_time"] = check_date(line("the trigger time"), "trigger time")
    ft = line("the file type")
    need(ft.upper() in ("ASCII", "BINARY"), "file type %r" % ft)
    cfg["ft"] = ft.upper()
    cfg["timemult"] = as_real(line("the time multiplier"), "timemult")
    rest = list(it)
    need(rest == [], "lines after the time multiplier: %r" % rest[:2])
    return cfg


def read_dat(raw, cfg):
    na, nd = cfg["A"], cfg["D"]
    endsamp = cfg["rates"][-1][1]
    rows = []
    if cfg["ft"] == "BINARY":
        words = (nd + 15) // 16
        size = 8 + 2 * na + 2 * words
        need(len(raw) == endsamp * size, "binary size %d is not endsamp x %d = %d" % (len(raw), size, endsamp * size))
        fmt = "<II%dh%dH" % (na, words)
        for k in range(endsamp):
            v = struct.unpack_from(fmt, raw, k * size)
            bits = []
            for j in range(nd):
                bits.append((v[2 + na + j // 16] >> (j % 16)) & 1)
            for j in range(nd, words * 16):
                need((v[2 + na + j // 16] >> (j % 16)) & 1 == 0, "padding bit set in row %d" % (k + 1))
            rows.append((v[0], v[1], list(v[2:2 + na]), bits))
    else:
        need(raw.endswith(b"\r\n") or raw == b"", "ASCII data does not end with CR LF")
        lines = raw.decode("ascii").split("\r\n")[:-1]
        need(len(lines) == endsamp, "%d ASCII rows, endsamp %d" % (len(lines), endsamp))
        for l in lines:
            f = l.split(",")
            need(len(f) == 2 + na + nd, "ASCII row: %d fields, %d expected" % (len(f), 2 + na + nd))
            n, ts = as_int(f[0], "row number"), as_int(f[1], "timestamp")
            an = [as_int(x, "analog value") for x in f[2:2 + na]]
            dn = [as_int(x, "digital value") for x in f[2 + na:]]
            need(all(-99999 <= x <= 99998 for x in an), "analog value out of the ASCII range")
            need(all(x in (0, 1) for x in dn), "digital value not 0/1")
            rows.append((n, ts, an, dn))
    last = -1
    for k, (n, ts, an, dn) in enumerate(rows):
        need(n == k + 1, "row %d is numbered %d" % (k + 1, n))
        need(ts >= last, "timestamp goes back at row %d" % n)
        last = ts
        if cfg["ft"] == "BINARY":
            need(all(x != -32768 for x in an), "row %d holds -32768 (missing value)" % n)
    return rows


def main(argv):
    cols = []
    paths = []
    i = 1
    while i < len(argv):
        if argv[i] == "--column":
            cols.append(int(argv[i + 1]))
            i += 2
        else:
            paths.append(argv[i])
            i += 1
    if len(paths) != 1 or not paths[0].endswith(".cfg"):
        print("usage: comtrade_check.py NAME.cfg [--column N]...")
        return 2
    try:
        with open(paths[0], "rb") as f:
            cfg = read_cfg(f.read())
        with open(paths[0][:-4] + ".dat", "rb") as f:
            rows = read_dat(f.read(), cfg)
    except (Bad, OSError, UnicodeDecodeError) as e:
        print("COMTRADE check failed: %s" % e)
        return 1
    out = dict(cfg)
    out["rows"] = len(rows)
    out["timestamps"] = [r[1] for r in rows[:8]]
    out["last_timestamp"] = rows[-1][1] if rows else None
    out["columns"] = {str(c): [r[2][c - 1] for r in rows] for c in cols}
    out["digital_rows"] = [r[3] for r in rows[:1]] + [r[3] for r in rows[-1:]]
    print(json.dumps(out, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
