#!/usr/bin/env python3
"""Benchmark: fenk (default and -O3) against GNU as on the same instruction
stream, for several sizes. Prints median wall time, peak memory, the ratio
fenk/as and time per line.

usage: bench/run.py [--fenk build/release/fenk] [--runs 5] [--sizes 50000,200000,800000] [--macros]"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def measure(cmd, runs):
    walls, peaks = [], []
    for _ in range(runs):
        t0 = time.perf_counter()
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, ru = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
        err = p.stderr.read().decode(errors="replace")
        p.stderr.close()
        if status != 0:
            sys.exit(f"command failed: {' '.join(cmd)}\n{err[:2000]}")
        walls.append(wall)
        peaks.append(ru.ru_maxrss)  # KiB
    return statistics.median(walls), max(peaks)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fenk", default=os.path.join(HERE, "..", "build", "release", "fenk"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="50000,200000,800000")
    ap.add_argument("--macros", action="store_true")
    a = ap.parse_args()
    sizes = [int(s) for s in a.sizes.split(",")]
    tmp = tempfile.mkdtemp(prefix="fenk-bench-")
    print(f"{'lines':>8} {'tool':<10} {'median s':>9} {'peak MiB':>9} {'us/line':>8} {'vs as':>6}")
    for n in sizes:
        prefix = os.path.join(tmp, f"src{n}")
        gen = [sys.executable, os.path.join(HERE, "gen.py"), str(n), prefix]
        if a.macros:
            gen.append("--macros")
        subprocess.check_call(gen)
        as_cmd = ["as", "--32", prefix + ".s", "-o", prefix + ".o"]
        as_t, as_m = measure(as_cmd, a.runs)
        rows = [("as", as_t, as_m)]
        for label, extra in (("fenk", []), ("fenk -O3", ["-O3"])):
            t, m = measure([a.fenk, "-f", "bin"] + extra + [prefix + ".asm", "-o", prefix + ".bin"], a.runs)
            rows.append((label, t, m))
        for label, t, m in rows:
            print(f"{n:>8} {label:<10} {t:>9.3f} {m / 1024:>9.1f} {t / n * 1e6:>8.2f} {t / as_t:>6.2f}")
    print(f"(sources in {tmp})")


if __name__ == "__main__":
    main()
