"""Timing helpers shared by the benchmark scripts."""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(cmd, ok_statuses=(0,)):
    """Runs `cmd` once; returns its wall time in seconds and its peak resident
    memory in KiB. A status outside `ok_statuses` ends the benchmark."""
    with tempfile.TemporaryFile() as err:
        t0 = time.perf_counter()
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err)
        _, status, ru = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
        if os.waitstatus_to_exitcode(status) not in ok_statuses:
            err.seek(0)
            text = err.read(2000).decode(errors="replace")
            sys.exit(f"command failed: {' '.join(cmd)}\n{text}")
    return wall, ru.ru_maxrss


def measure(cmds, runs, ok_statuses=(0,)):
    """Runs the commands in turn, round after round, so that every tool sees
    the same state of a shared machine; after one unmeasured warm-up round,
    returns the median wall time and the peak memory of each."""
    for cmd in cmds:
        run_once(cmd, ok_statuses)
    walls = [[] for _ in cmds]
    peaks = [0 for _ in cmds]
    for _ in range(runs):
        for i, cmd in enumerate(cmds):
            wall, peak = run_once(cmd, ok_statuses)
            walls[i].append(wall)
            peaks[i] = max(peaks[i], peak)
    return [(statistics.median(w), p) for w, p in zip(walls, peaks)]


def median_on_source(src, runs, command):
    """Writes `src` to t.asm in a fresh directory and returns the median wall
    time of `command(path, directory)` over `runs` runs."""
    d = tempfile.mkdtemp(prefix="fenk-bench-")
    path = os.path.join(d, "t.asm")
    with open(path, "w") as f:
        f.write(src)
    return statistics.median(run_once(command(path, d))[0] for _ in range(runs))
