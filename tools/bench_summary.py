#!/usr/bin/python3
"""Prints the whole-terminal figures of `make bench` as one table: each figure
beside its goal and the ratio measured / goal (a figure where more is better,
such as a transfer rate, is within its goal at a ratio of 1 or more; the others
at 1 or less). Reads the JSON lines the measurements wrote (measure_support.report).
The last line counts the figures outside their goals. Usage: bench_summary.py FIGURES_FILE"""
import json
import sys


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else ""
    try:
        with open(path) as f:
            rows = [json.loads(line) for line in f if line.strip()]
    except OSError:
        print(f"bench_summary: no figures in {path!r}")
        return 1
    width = max([len(r["name"]) for r in rows] + [6])
    print(f"{'figure':<{width}}  {'goal':>12}  {'measured':>12}  {'ratio':>6}  within")
    outside = 0
    for r in rows:
        goal, got, unit = r["goal"], r["measured"], r["unit"]
        ratio = got / goal if goal else float("inf")
        ok = ratio <= 1.0 if r["lower"] else ratio >= 1.0
        outside += not ok
        bound = "<=" if r["lower"] else ">="
        print(f"{r['name']:<{width}}  {bound}{goal:>7g} {unit:<3}  {got:>8g} {unit:<3}  {ratio:>6.2f}  "
              f"{'yes' if ok else 'NO'}")
    print(f"{len(rows) - outside} of {len(rows)} figures within their goals")
    return 0


if __name__ == "__main__":
    sys.exit(main())
