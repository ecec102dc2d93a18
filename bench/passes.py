#!/usr/bin/env python3
"""Benchmark of the optimisation passes: fenk -O1 and -O400 against GNU as on
the realistic 32-bit program of the shared generator (30% of its jumps go 20
to 3000 labels away), for several sizes. Prints, per size: the passes -O400
needs (the -Ov line), median wall times, the ratios to as, the time per line
and the peak memory of each tool. --full adds fenk -O400 with full passes
(FENK_FULL_PASSES=1), the loop without the replay.

usage: bench/passes.py [--fenk build/release/fenk] [--gen ../shared/bench/gen_source.py]
                       [--runs 5] [--sizes 50000,200000,800000] [--full]"""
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
    ap.add_argument("--gen", default=os.path.join(HERE, "..", "..", "shared", "bench",
                                                  "gen_source.py"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="50000,200000,800000")
    ap.add_argument("--full", action="store_true")
    a = ap.parse_args()
    tmp = tempfile.mkdtemp()
    print("| lines | passes (-O400) | fenk -O1 | fenk -O400 | as --32 | -O1/as | -O400/as "
          "| us/line -O1 / -O400 | memory fenk -O1 / -O400 / as (MiB) |" +
          (" full -O400 |" if a.full else ""))
    print("|---|---|---|---|---|---|---|---|---|" + ("---|" if a.full else ""))
    for n in [int(x) for x in a.sizes.split(",")]:
        src, gas = os.path.join(tmp, f"p{n}.asm"), os.path.join(tmp, f"p{n}.s")
        for syntax, path in (("fenk", src), ("gas", gas)):
            with open(path, "w") as f:
                subprocess.run([sys.executable, a.gen, "--syntax", syntax, "--lines", str(n),
                                "--seed", "1"], stdout=f, check=True)
        out = os.path.join(tmp, "o")
        probe = subprocess.run([a.fenk, "-f", "bin", "-O400", "-Ov", src, "-o", out],
                               capture_output=True, text=True)
        passes = probe.stdout.strip().split()[-2]
        if probe.returncode:
            passes += " (limit: phase error)"
        cmds = [[a.fenk, "-f", "bin", "-O1", src, "-o", out],
                [a.fenk, "-f", "bin", "-O400", src, "-o", out],
                ["as", "--32", gas, "-o", out]]
        if a.full:
            cmds.append(["env", "FENK_FULL_PASSES=1", a.fenk, "-f", "bin", "-O400", src, "-o", out])
        r = measure(cmds, a.runs, ok_statuses=(0, 1))
        (o1, m1), (o4, m4), (g, mg) = r[:3]
        row = (f"| {n:,} | {passes} | {o1:.3f} s | {o4:.3f} s | {g:.3f} s | {o1 / g:.2f} | "
               f"{o4 / g:.2f} | {o1 / n * 1e6:.2f} / {o4 / n * 1e6:.2f} | {m1 / 1024:.0f} / {m4 / 1024:.0f} / "
               f"{mg / 1024:.0f} |")
        if a.full:
            row += f" {r[3][0]:.2f} s |"
        print(row, flush=True)


if __name__ == "__main__":
    main()
