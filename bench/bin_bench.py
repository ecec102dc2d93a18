#!/usr/bin/env python3
"""Flat-binary layout scaling: time per section for many sections chained
with follows=, written in order and in reverse order, at a small and a large
size (the large one should cost no more per section).

usage: bench/bin_bench.py [--fenk build/release/fenk] [--runs 3]"""
import argparse
import os

from timing import median_on_source

HERE = os.path.dirname(os.path.abspath(__file__))


def chain(n, reverse):
    order = range(n, 0, -1) if reverse else range(1, n + 1)
    body = "".join(f"section s{i} follows=s{i - 1}\ndb {i % 256}\n" for i in order)
    return "db 0\nsection s0 follows=.text\ndb 0\n" + body




def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fenk", default=os.path.join(HERE, "..", "build", "release", "fenk"))
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    print(f"{'case':<18} {'sections':>9} {'median s':>9} {'us/section':>11}")
    for name, reverse in (("follows in order", False), ("follows reversed", True)):
        for n in (1000, 30000):
            t = median_on_source(chain(n, reverse), a.runs,
                                 lambda path, d: [a.fenk, "-f", "bin", path, "-o", os.path.join(d, "t.bin")])
            print(f"{name:<18} {n:>9} {t:>9.3f} {t / n * 1e6:>11.2f}")


if __name__ == "__main__":
    main()
