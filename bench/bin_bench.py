#!/usr/bin/env python3
"""Flat-binary layout scaling: time per section for many sections chained
with follows=, written in order and in reverse order, at a small and a large
size (the large one should cost no more per section).

usage: bench/bin_bench.py [--fenk build/release/fenk] [--runs 3]"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def chain(n, reverse):
    order = range(n, 0, -1) if reverse else range(1, n + 1)
    body = "".join(f"section s{i} follows=s{i - 1}\ndb {i % 256}\n" for i in order)
    return "db 0\nsection s0 follows=.text\ndb 0\n" + body


def run(fenk, src, runs):
    d = tempfile.mkdtemp(prefix="fenk-binb-")
    path = os.path.join(d, "t.asm")
    with open(path, "w") as f:
        f.write(src)
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run([fenk, "-f", "bin", path, "-o", os.path.join(d, "t.bin")], check=True)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fenk", default=os.path.join(HERE, "..", "build", "release", "fenk"))
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    print(f"{'case':<18} {'sections':>9} {'median s':>9} {'us/section':>11}")
    for name, reverse in (("follows in order", False), ("follows reversed", True)):
        for n in (1000, 30000):
            t = run(a.fenk, chain(n, reverse), a.runs)
            print(f"{name:<18} {n:>9} {t:>9.3f} {t / n * 1e6:>11.2f}")


if __name__ == "__main__":
    main()
