#!/usr/bin/env python3
"""Preprocessor scaling: time per produced line for repeat blocks, nested
repeat blocks, macro calls with parameters, many single-line macros and
context-local labels under a deep context stack, each at a small and a
large size (the large one should cost no more per line).

usage: bench/pp_bench.py [--fenk build/release/fenk] [--runs 3]"""
import argparse
import os

from timing import median_on_source

HERE = os.path.dirname(os.path.abspath(__file__))


def rep_block(n):
    return f"%assign i 0\n%rep {n}\n  mov ax, i\n  add bx, i*2\n%assign i i+1\n%endrep\n", 2 * n


def nested_rep(n):
    return f"%rep 2\n%rep {n}\n  nop\n%endrep\n%endrep\n", 2 * n


def context_labels(n):
    # Each label is looked up outward through every context below it.
    push = "".join(f"%push c{i}\n%$l: mov ax, %$l\n" for i in range(n))
    return push + "%pop\n" * n, n


def macro_calls(n):
    head = "%macro addto 3\n  mov %1, %2\n  add %1, %3\n%endmacro\n"
    body = "".join(f"  addto ax, {i}, [bx+{i % 100}]\n" for i in range(n))
    return head + body, 2 * n


def line_macros(n):
    defs = "".join(f"%define M{i}(x) (x+{i})\n" for i in range(n))
    uses = "".join(f"  mov ax, M{i}(1)\n" for i in range(n))
    return defs + uses, n




def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fenk", default=os.path.join(HERE, "..", "build", "release", "fenk"))
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    print(f"{'case':<16} {'size':>8} {'lines out':>10} {'median s':>9} {'us/line':>8}")
    for name, gen, sizes in (("rep", rep_block, (1000, 100000)),
                             ("nested rep", nested_rep, (1000, 1000000)),
                             ("context labels", context_labels, (1000, 100000)),
                             ("macro calls", macro_calls, (1000, 10000)),
                             ("line macros", line_macros, (1000, 20000))):
        for n in sizes:
            src, lines = gen(n)
            t = median_on_source(src, a.runs,
                                 lambda path, d: [a.fenk, "-e", path, "-o", os.path.join(d, "t.i")])
            print(f"{name:<16} {n:>8} {lines:>10} {t:>9.3f} {t / lines * 1e6:>8.2f}")


if __name__ == "__main__":
    main()
