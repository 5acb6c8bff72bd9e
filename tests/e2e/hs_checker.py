#!/usr/bin/python3
"""Independent checker of the terminal's history files (/app/HISTORY/<kind>/).

Written from the file formats a master station reads, not from the terminal's
code: the GBK text form ("msg") and the XML form. Checks every file of every
kind directory and prints one line per problem, then "checked N files, M
problems".

    hs_checker.py HISTORY_DIR [--devname TEXT] [--json]

Without --json those lines are the standard output. With --json the standard
output is only the summary of what was read (counts, sections, names per file),
one JSON object, and the problem lines and the count go to standard error.
Exit status 0 when every file passes, 1 when one does not, 2 when HISTORY_DIR
is no directory, a file cannot be read or the arguments are wrong (told on
standard error).
"""
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

XML_HEAD = b'<?xml version="1.0" encoding="UTF-8"?>\r\n<DataFile>\r\n'
ADDR = r"0x[0-9a-f]{4}"
VALUE = r"-?[0-9]{4,}\.[0-9]{3}"   # %09.3f: at least nine characters
TIME = r"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}"
KINDS = ("SOE", "CO", "EXV", "FIXPT", "FRZ", "FLOWREV", "ULOG")
CO_STAGES = ["选择    ", "执行    ", "撤销    ", "选择确认", "执行确认", "撤销确认", "否定应答", "执行结束"]
CO_CMDS = ["select", "oper", "cancle", "select confirm", "oper confirm", "cancle confirm", "nack", "oper finish"]
LOG_NAMES = [
    "Terminal restart record",
    "Channel connection establishment and disconnection record",
    "Communication process anomaly record",
    "Abnormal self-check record of plugins and components in the device",
    "Internal software process abnormal record",
    "Main power on/off and abnormal voltage record",
    "Auxiliary power on/off, activation and abnormal voltage record",
    "Abnormal recording of control loop disconnection",
    "Switch position abnormal record",
    "Terminal parameter modification record",
    "Software version upgrade record",
]


class Problems:
    def __init__(self):
        self.items = []

    def add(self, path, text):
        self.items.append(f"{path}: {text}")


def value_ok(v):
    return re.fullmatch(VALUE, v) is not None and len(v) >= 9


def msg_lines(path, data, bad):
    """The lines of a msg file: strict GBK, CR LF between lines, one final LF."""
    try:
        text = data.decode("gbk", errors="strict")
    except UnicodeDecodeError as e:
        bad.add(path, f"not GBK: {e}")
        return None
    if not text.endswith("\n"):
        bad.add(path, "does not end with LF")
        return None
    body = text[:-1]
    if body.endswith("\r"):
        bad.add(path, "ends with CR LF but no final LF of its own")
        return None
    lines = body.split("\r\n")
    for i, line in enumerate(lines):
        if "\r" in line or "\n" in line:
            bad.add(path, f"line {i + 1}: a bare CR or LF")
            return None
    if lines and lines[-1] == "":
        lines = lines[:-1]   # a file whose last line is a header line followed by CR LF
    return lines


def numbered(path, bad, items, what):
    for i, n in enumerate(items):
        if n != i + 1:
            bad.add(path, f"{what} numbered {n} at position {i + 1}")
            return


def check_entries(path, bad, text, n, pattern, what):
    """`text` holds exactly n comma-separated entries of `pattern`."""
    if n == 0:
        if text != "":
            bad.add(path, f"{what}: entries for a count of 0")
        return
    rx = "^" + ",".join([pattern] * n) + "$"
    if re.match(rx, text) is None:
        bad.add(path, f"{what}: not {n} entries of the stated form: {text[:80]!r}")


def check_soe_co_msg(path, lines, bad, kind, summary):
    name = "soe.msg" if kind == "SOE" else "co.msg"
    if len(lines) < 2 or lines[0] != f"文件头：{name},v1.0":
        bad.add(path, "first line")
        return
    m = re.fullmatch(r"(.{0,24}),([0-9]{4}),02", lines[1])
    if not m:
        bad.add(path, f"second line {lines[1]!r}")
        return
    count = int(m.group(2))
    recs = lines[2:]
    if count != len(recs):
        bad.add(path, f"count {count}, records {len(recs)}")
    nums = []
    for r in recs:
        if kind == "SOE":
            mm = re.fullmatch(rf"第([0-9]{{4}})条SOE：({ADDR}),([0-9]+),({TIME})", r)
        else:
            stages = "|".join(re.escape(s) for s in CO_STAGES)
            mm = re.fullmatch(rf"第([0-9]{{4}})条遥控操作记录：({ADDR}),({stages}),(分|合),({TIME})", r)
        if not mm:
            bad.add(path, f"record {r!r}")
            return
        nums.append(int(mm.group(1)))
    numbered(path, bad, nums, "record")
    summary["count"] = count
    summary["records"] = recs


def check_ulog_msg(path, lines, bad, summary):
    m = re.fullmatch(r"文件头：(.{0,24}),([0-9]{4})", lines[0]) if lines else None
    if not m:
        bad.add(path, "first line")
        return
    count = int(m.group(2))
    recs = lines[1:]
    if count != len(recs):
        bad.add(path, f"count {count}, records {len(recs)}")
    names = "|".join(re.escape(n) for n in LOG_NAMES)
    nums = []
    for r in recs:
        mm = re.fullmatch(rf"第([0-9]{{4}})条LOG：([0-9]{{2}}),({TIME}),({names}),([0-9]+)", r)
        if not mm:
            bad.add(path, f"record {r!r}")
            return
        if LOG_NAMES[int(mm.group(2)) - 1] != mm.group(4):
            bad.add(path, f"category {mm.group(2)} with the name {mm.group(4)!r}")
        nums.append(int(mm.group(1)))
    numbered(path, bad, nums, "record")
    summary["count"] = count
    summary["records"] = recs


def check_flowrev_msg(path, lines, bad, summary):
    if len(lines) < 2 or lines[0] != "文件头：flowrev.msg,v1.0":
        bad.add(path, "first line")
        return
    if not re.fullmatch(r".{24},[0-9]{6},02", lines[1]):
        bad.add(path, f"second line {lines[1]!r}")
    nums = []
    entries = 0
    for r in lines[2:]:
        mm = re.fullmatch(r"第([0-9]{3})节定点数据：([0-9]{2}),(.*)", r)
        if not mm:
            bad.add(path, f"record {r!r}")
            return
        n = int(mm.group(2))
        if n < 1 or n > 8:
            bad.add(path, f"record with {n} entries")
        check_entries(path, bad, mm.group(3), n, f"{ADDR},{VALUE},{TIME}", "reverse-energy record")
        nums.append(int(mm.group(1)))
        entries += n
    numbered(path, bad, nums, "record")
    summary["records"] = len(nums)
    summary["entries"] = entries


def check_dated_msg(path, lines, bad, kind, summary):
    base = os.path.basename(path)
    if len(lines) < 2 or lines[0] != f"文件头：{base},v1.0":
        bad.add(path, "first line")
        return
    date = base[len(kind):len(kind) + 8]
    yymmdd = date[2:]
    if kind == "exv":
        m = re.fullmatch(r"(.{0,24}),([0-9]{6}),02", lines[1])
        if not m or m.group(2) != yymmdd:
            bad.add(path, f"second line {lines[1]!r}")
            return
        rest = lines[2:]
        summary["values"] = {}
        if rest:
            if len(rest) != 2:
                bad.add(path, f"{len(rest)} value lines")
                return
            for label, line in (("最大值", rest[0]), ("最小值", rest[1])):
                mm = re.fullmatch(rf"{label}：([0-9]{{4}}),(.*)", line)
                if not mm:
                    bad.add(path, f"{label} line")
                    return
                n = int(mm.group(1))
                check_entries(path, bad, mm.group(2), n, f"{ADDR},{VALUE},{TIME}", label)
                parts = mm.group(2).split(",") if n else []
                summary["values"][label] = [[parts[3 * i], float(parts[3 * i + 1]), parts[3 * i + 2]] for i in range(n)]
        return
    idpat = r".{24}" if kind == "frz" else r".{0,24}"
    m = re.fullmatch(rf"({idpat}),([0-9]{{6}}),([0-9]{{3}}),02", lines[1])
    if not m or m.group(2) != yymmdd:
        bad.add(path, f"second line {lines[1]!r}")
        return
    count = int(m.group(3))
    label = "定点数据" if kind == "fixpt" else "冻结数据"
    nums, sections = [], []
    for r in lines[2:]:
        mm = re.fullmatch(rf"第([0-9]{{2,}})节{label}：([0-9]{{4}}),({TIME}),(.*)", r)
        if not mm:
            bad.add(path, f"section {r[:60]!r}")
            return
        n = int(mm.group(2))
        check_entries(path, bad, mm.group(4), n, f"{ADDR},{VALUE}", "section")
        parts = mm.group(4).split(",") if n else []
        nums.append(int(mm.group(1)))
        sections.append({"time": mm.group(3), "values": [float(parts[2 * i + 1]) for i in range(n)]})
    if count != len(nums):
        bad.add(path, f"count {count}, sections {len(nums)}")
    numbered(path, bad, nums, "section")
    summary["count"] = count
    summary["sections"] = sections


def xml_root(path, data, bad):
    if data[:52] != XML_HEAD:
        bad.add(path, "first 52 bytes")
        return None
    try:
        data.decode("utf-8", errors="strict")
    except UnicodeDecodeError as e:
        bad.add(path, f"not UTF-8: {e}")
        return None
    if not data.endswith(b"</DataFile>\r\n"):
        bad.add(path, "does not end with </DataFile> CR LF")
        return None
    for i, line in enumerate(data.split(b"\r\n")[:-1]):
        if b"\r" in line or b"\n" in line:
            bad.add(path, f"line {i + 1}: a bare CR or LF")
            return None
    try:
        return ET.fromstring(data)
    except ET.ParseError as e:
        bad.add(path, f"XML: {e}")
        return None


def check_xml(path, data, bad, kind, devname, summary):
    root = xml_root(path, data, bad)
    if root is None:
        return
    if root.tag != "DataFile":
        bad.add(path, f"root {root.tag}")
        return
    header = root.find("Header")
    if header is None:
        bad.add(path, "no Header")
        return
    want_type = {"SOE": "SOE", "CO": "CO", "EXV": "EXV", "FIXPT": "FIXPT", "FRZ": "FRZ", "FLOWREV": "EXV",
                 "ULOG": "Ulog"}[kind]
    if header.get("fileType") != want_type or header.get("fileVer") != "1.00":
        bad.add(path, f"Header {header.attrib}")
    if kind == "ULOG":
        summary["devID"] = header.get("devID")
    else:
        summary["devName"] = header.get("devName")
        if devname is not None and header.get("devName") != devname:
            bad.add(path, f"devName {header.get('devName')!r}, expected {devname!r}")
    recs = root.findall("DataRec")
    if kind in ("SOE", "CO", "ULOG", "FLOWREV"):
        if len(recs) != 1:
            bad.add(path, f"{len(recs)} DataRec elements")
            return
        dis = recs[0].findall("DI")
        num = recs[0].get("num", "")
        if not num.isdigit() or int(num) != len(dis):
            bad.add(path, f"num {num!r}, children {len(dis)}")
        tm = {"SOE": r"[0-9]{6}_[0-9]{6}_[0-9]{3}", "CO": r"[0-9]{6}_[0-9]{6}_[0-9]{3}",
              "ULOG": r"[0-9]{8}_[0-9]{6}_[0-9]{3}", "FLOWREV": r"[0-9]{8}_[0-9]{6}_[0-9]{3}"}[kind]
        for d in dis:
            if not re.fullmatch(tm, d.get("tm", "")):
                bad.add(path, f"tm {d.get('tm')!r}")
                return
            if kind == "CO" and d.get("cmd") not in CO_CMDS:
                bad.add(path, f"cmd {d.get('cmd')!r}")
            if kind == "ULOG":
                t = d.get("logType", "")
                if not t.isdigit() or not 1 <= int(t) <= 11 or d.get("txt") != LOG_NAMES[int(t) - 1]:
                    bad.add(path, f"log entry {d.attrib}")
            if kind == "FLOWREV" and not value_ok(d.get("val", "")):
                bad.add(path, f"val {d.get('val')!r}")
        summary["count"] = len(dis)
        summary["records"] = [dict(d.attrib) for d in dis]
        return
    attrs = root.findall("DataAttr")
    if kind == "EXV":
        if len(attrs) != 1 or len(recs) != 1:
            bad.add(path, "EXV wants one DataAttr and one DataRec")
            return
        n = int(attrs[0].get("num", "-1"))
        if n != len(attrs[0].findall("DI")) or n != len(recs[0].findall("DI")):
            bad.add(path, f"num {n}, points {len(attrs[0].findall('DI'))}, values {len(recs[0].findall('DI'))}")
        for d in recs[0].findall("DI"):
            if not value_ok(d.get("max", "")) or not value_ok(d.get("min", "")):
                bad.add(path, f"values {d.attrib}")
            if not re.fullmatch(r"[0-9]{6}_[0-9]{6}", d.get("max_tm", "")) or not re.fullmatch(
                    r"[0-9]{6}_[0-9]{6}", d.get("min_tm", "")):
                bad.add(path, f"times {d.attrib}")
        summary["values"] = [dict(d.attrib) for d in recs[0].findall("DI")]
        return
    fix = attrs[0] if attrs else None
    if fix is None:
        bad.add(path, "no DataAttr")
        return
    sect_num = fix.get("sectNum", "")
    numbered_recs = [r for r in recs if r.get("sect") is not None]
    if not re.fullmatch(r"[0-9]{3}", sect_num) or int(sect_num) != len(numbered_recs):
        bad.add(path, f"sectNum {sect_num!r}, numbered sections {len(numbered_recs)}")
    if fix.get("interval") != "15min":
        bad.add(path, f"interval {fix.get('interval')!r}")
    numbered(path, bad, [int(r.get("sect")) for r in numbered_recs], "section")
    data_num = int(fix.get("dataNum", "-1"))
    if data_num != len(fix.findall("DI")):
        bad.add(path, f"dataNum {data_num}, points {len(fix.findall('DI'))}")
    day_num = None
    if kind == "FRZ":
        if len(attrs) != 2 or attrs[0].get("type") != "FixFrz" or attrs[1].get("type") != "DayFrz":
            bad.add(path, "FRZ wants the FixFrz and DayFrz DataAttr")
            return
        day_num = int(attrs[1].get("dataNum", "-1"))
        if day_num != len(attrs[1].findall("DI")):
            bad.add(path, "DayFrz dataNum")
    sections = []
    for r in recs:
        is_day = r.get("type") == "DayFrz"
        if not is_day and r.get("sect") is None:
            bad.add(path, "a DataRec without sect")
        want = day_num if is_day else data_num
        vals = r.findall("DI")
        if len(vals) != want:
            bad.add(path, f"section with {len(vals)} values, {want} expected")
        for v in vals:
            if not value_ok(v.get("val", "")):
                bad.add(path, f"val {v.get('val')!r}")
        sections.append({"sect": r.get("sect"), "type": r.get("type"), "tm": r.get("tm"),
                         "values": [float(v.get("val", "nan")) for v in vals]})
    summary["count"] = int(sect_num) if sect_num.isdigit() else -1
    summary["sections"] = sections


def check_tree(history, devname=None):
    bad = Problems()
    summary = {}
    for kind in KINDS:
        d = os.path.join(history, kind)
        if not os.path.isdir(d):
            continue
        for name in sorted(os.listdir(d)):
            path = os.path.join(d, name)
            if name.startswith("."):
                bad.add(path, "a temporary name is visible")
                continue
            with open(path, "rb") as f:
                data = f.read()
            s = {}
            summary[f"{kind}/{name}"] = s
            if name.endswith(".xml"):
                check_xml(path, data, bad, kind, devname, s)
                continue
            if not name.endswith(".msg"):
                bad.add(path, "unknown name")
                continue
            lines = msg_lines(path, data, bad)
            if lines is None:
                continue
            if kind in ("SOE", "CO"):
                check_soe_co_msg(path, lines, bad, kind, s)
            elif kind == "ULOG":
                check_ulog_msg(path, lines, bad, s)
            elif kind == "FLOWREV":
                check_flowrev_msg(path, lines, bad, s)
            else:
                check_dated_msg(path, lines, bad, kind.lower(), s)
    return bad.items, summary


def fail(text):
    print(f"hs_checker.py: {text}", file=sys.stderr)
    return 2


def main(argv):
    args = argv[1:]
    devname = None
    as_json = False
    if "--devname" in args:
        i = args.index("--devname")
        if i + 1 >= len(args):
            print(__doc__, file=sys.stderr)
            return 2
        devname = args[i + 1]
        del args[i:i + 2]
    if "--json" in args:
        args.remove("--json")
        as_json = True
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.path.isdir(args[0]):
        return fail(f"{args[0]}: no such directory")
    try:
        problems, summary = check_tree(args[0], devname)
    except OSError as e:
        return fail(str(e))
    lines = sys.stderr if as_json else sys.stdout
    for p in problems:
        print(p, file=lines)
    print(f"checked {len(summary)} files, {len(problems)} problems", file=lines)
    if as_json:
        print(json.dumps(summary, ensure_ascii=False))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
