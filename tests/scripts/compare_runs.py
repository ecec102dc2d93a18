#!/usr/bin/env python3
"""Assemble every source with two fenk binaries (or one binary in two
environments) and report any difference in output bytes, listing, map file,
messages or exit status.

  compare_runs.py A B SOURCE...        two binaries
  compare_runs.py --env NAME=V A SOURCE...   one binary, with and without NAME=V

Each source runs as bin and obj at -O0, -O1, -O2, -O3, -O9 and -O400 with -Ov:
with a listing and a map file (bin), and without a listing (a listing makes
the final pass read the source): bin with a map file, with the map on standard
output and without a map, obj as it is. The other files in the source's folder
(included files, incbin data) are copied beside it. Exit status 1 when
anything differs.
"""
import os
import shutil
import subprocess
import sys
import tempfile

LEVELS = ["-O0", "-O1", "-O2", "-O3", "-O9", "-O400"]
# (format, listing, map directive put before the source)
VARIANTS = [
    ("bin", True, b"[map all t.map]\n"),
    ("bin", False, b"[map all t.map]\n"),
    ("bin", False, b"[map all]\n"),
    ("bin", False, b""),
    ("obj", True, b""),
    ("obj", False, b""),
]


def run(binary, src, variant, level, workdir, env):
    fmt, listing, map_line = variant
    os.makedirs(workdir, exist_ok=True)
    for f in os.listdir(workdir):
        os.unlink(os.path.join(workdir, f))
    folder = os.path.dirname(src)
    given = set()
    for f in os.listdir(folder):
        path = os.path.join(folder, f)
        if not f.endswith(".asm") and os.path.isfile(path):
            shutil.copy(path, workdir)
            given.add(f)
    text = open(src, "rb").read()
    with open(os.path.join(workdir, "t.asm"), "wb") as f:
        f.write(map_line + text)
    cmd = [binary, "-f", fmt, level, "-Ov", "-o", "t.out", "t.asm"]
    if listing:
        cmd[1:1] = ["-l", "t.lst"]
    p = subprocess.run(cmd, cwd=workdir, capture_output=True, env=env, timeout=600)
    files = {}
    for f in sorted(os.listdir(workdir)):
        if f != "t.asm" and f not in given:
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
            for variant in VARIANTS:
                for level in LEVELS:
                    ra = run(a, src, variant, level, os.path.join(tmp, "a"), env_a)
                    rb = run(b, src, variant, level, os.path.join(tmp, "b"), env_b)
                    runs += 1
                    if ra != rb:
                        bad += 1
                        what = [n for n, x, y in zip(("status", "stdout", "stderr", "files"), ra, rb)
                                if x != y]
                        fmt, listing, map_line = variant
                        print("DIFF %s %s%s%s %s: %s" % (
                            src, fmt, " listing" if listing else "",
                            " " + map_line.decode().strip() if map_line else "", level,
                            ", ".join(what)))
    finally:
        shutil.rmtree(tmp)
    print("%d runs, %d differ" % (runs, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
