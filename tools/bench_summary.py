#!/usr/bin/python3
"""Prints the whole-terminal figures of `make bench` as one table: each figure
beside its goal and the ratio measured / goal (a figure where more is better,
such as a transfer rate, is within its goal at a ratio of 1 or more; the others
at 1 or less). A figure without a goal (goal null, such as the idle terminal's
share of one core) is shown beside the others and not counted. Reads the JSON
lines the measurements wrote (measure_support.report). Every figure of EXPECTED
that no measurement wrote (a script that failed or stopped early) gets a row
"missing". The last line counts the figures outside their goals and the missing
ones; the exit status is 1 when there is any, after the whole table.
Usage: bench_summary.py FIGURES_FILE"""
import json
import sys

# The figures the measurements of `make bench` write, in their order.
EXPECTED = (
    "input change to TI 1, p99",
    "input change to TI 30, p99",
    "GI of 2000 points, w = 1, p99",
    "file read over IEC 104, w = 1",
    "GI of 2000 points, w = 8, p99",
    "file read over IEC 104, w = 8",
    "GI of 5000 points, w = 1, p99",
    "GI of 5000 points, w = 8, p99",
    "idle CPU, terminal / floor",
    "idle CPU, terminal, share of one core",
)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else ""
    try:
        with open(path) as f:
            rows = [json.loads(line) for line in f if line.strip()]
    except OSError:
        print(f"bench_summary: no figures in {path!r}")
        rows = []
    have = {r["name"] for r in rows}
    missing = [n for n in EXPECTED if n not in have]
    width = max([len(r["name"]) for r in rows] + [len(n) for n in missing] + [6])
    print(f"{'figure':<{width}}  {'goal':>12}  {'measured':>12}  {'ratio':>6}  within")
    outside = counted = 0
    for r in rows:
        goal, got, unit = r["goal"], r["measured"], r["unit"]
        if goal is None:
            print(f"{r['name']:<{width}}  {'-':>12}  {got:>8g} {unit:<3}  {'-':>6}  -")
            continue
        counted += 1
        ratio = got / goal if goal else float("inf")
        ok = ratio <= 1.0 if r["lower"] else ratio >= 1.0
        outside += not ok
        bound = "<=" if r["lower"] else ">="
        print(f"{r['name']:<{width}}  {bound}{goal:>7g} {unit:<3}  {got:>8g} {unit:<3}  {ratio:>6.2f}  "
              f"{'yes' if ok else 'NO'}")
    for n in missing:
        print(f"{n:<{width}}  {'':>12}  {'missing':>12}  {'':>6}  NO")
    print(f"{counted - outside} of {counted} figures within their goals, {len(missing)} of {len(EXPECTED)} "
          "expected figures missing")
    return 1 if outside or missing else 0


if __name__ == "__main__":
    sys.exit(main())
