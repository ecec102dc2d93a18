#!/usr/bin/env python3
"""Benchmark: fenk (default and -O3) against GNU as on the same instruction
stream, for several sizes. Prints median wall time, peak memory, the ratio
fenk/as and time per line.

usage: bench/run.py [--fenk build/release/fenk] [--runs 5] [--sizes 50000,200000,800000] [--macros]"""
import argparse
import os
import subprocess
import sys
import tempfile

from timing import measure

HERE = os.path.dirname(os.path.abspath(__file__))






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
        tools = [("as", ["as", "--32", prefix + ".s", "-o", prefix + ".o"])]
        for label, extra in (("fenk", []), ("fenk -O3", ["-O3"])):
            tools.append((label, [a.fenk, "-f", "bin"] + extra + [prefix + ".asm", "-o", prefix + ".bin"]))
        results = measure([cmd for _, cmd in tools], a.runs)
        rows = [(label, t, m) for (label, _), (t, m) in zip(tools, results)]
        as_t = rows[0][1]
        for label, t, m in rows:
            print(f"{n:>8} {label:<10} {t:>9.3f} {m / 1024:>9.1f} {t / n * 1e6:>8.2f} {t / as_t:>6.2f}")
    print(f"(sources in {tmp})")


if __name__ == "__main__":
    main()
