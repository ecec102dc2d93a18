#!/usr/bin/env python3
"""Assemble every source with two fenk binaries (or one binary in two
environments) and report any difference in output bytes, listing, map file,
messages or exit status.

  compare_runs.py A B SOURCE...        two binaries
  compare_runs.py --env NAME=V A SOURCE...   one binary, with and without NAME=V

Each source runs as bin and obj at -O0, -O1, -O2, -O3, -O9 and -O400, with a
listing, a map file (bin) and -Ov. Exit status 1 when anything differs.
"""
import os
import shutil
import subprocess
import sys
import tempfile

LEVELS = ["-O0", "-O1", "-O2", "-O3", "-O9", "-O400"]
FORMATS = ["bin", "obj"]


def run(binary, src, fmt, level, workdir, env):
    os.makedirs(workdir, exist_ok=True)
    for f in os.listdir(workdir):
        os.unlink(os.path.join(workdir, f))
    text = open(src, "rb").read()
    if fmt == "bin":
        text = b"[map all t.map]\n" + text
    with open(os.path.join(workdir, "t.asm"), "wb") as f:
        f.write(text)
    cmd = [binary, "-f", fmt, level, "-Ov", "-l", "t.lst", "-o", "t.out", "t.asm"]
    p = subprocess.run(cmd, cwd=workdir, capture_output=True, env=env, timeout=600)
    files = {}
    for f in sorted(os.listdir(workdir)):
        if f != "t.asm":
            files[f] = open(os.path.join(workdir, f), "rb").read()
    return (p.returncode, p.stdout, p.stderr, files)


def main():
    args = sys.argv[1:]
    env_a = dict(os.environ)
    env_b = dict(os.environ)
    if args and args[0] == "--env":
        name, _, value = args[1].partition("=")
        env_a[name] = value
        env_b.pop(name, None)
        a = b = args[2]
        sources = args[3:]
    else:
        a, b = args[0], args[1]
        sources = args[2:]
    a, b = os.path.abspath(a), os.path.abspath(b)
    sources = [os.path.abspath(s) for s in sources]
    tmp = tempfile.mkdtemp()
    bad = 0
    runs = 0
    try:
        for src in sources:
            for fmt in FORMATS:
                for level in LEVELS:
                    ra = run(a, src, fmt, level, os.path.join(tmp, "a"), env_a)
                    rb = run(b, src, fmt, level, os.path.join(tmp, "b"), env_b)
                    runs += 1
                    if ra != rb:
                        bad += 1
                        what = [n for n, x, y in zip(("status", "stdout", "stderr", "files"), ra, rb)
                                if x != y]
                        print("DIFF %s %s %s: %s" % (src, fmt, level, ", ".join(what)))
    finally:
        shutil.rmtree(tmp)
    print("%d runs, %d differ" % (runs, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
