#!/usr/bin/env python3
"""Paired timing of two whole commands: A (ours) and B (the peer) run in
turn, A B A B ..., after one warm-up run each, and the ratio is taken pair by
pair so that a machine whose speed drifts still gives a fair ratio.

  pairtime.py RUNS 'COMMAND_A' 'COMMAND_B'

Commands are split like shell words and started without a shell (a shell's
own start would blur small files); a trailing '> FILE' sends the standard
output to FILE, otherwise it goes to /dev/null. Times are processor seconds
(user + system) of the command and its children, from the operating
system's accounting. Prints one line of key=median,min,max fields:

  a=...  b=...  ratio=...  wall_ratio=...  peak_a_kib=...  peak_b_kib=...

ratio is B's time over A's (> 1: A is faster). A command that fails stops
the run with its exit status.
"""
import os
import resource
import shlex
import statistics
import subprocess
import sys
import time


def run(cmd):
    words = shlex.split(cmd)
    out_path = None
    if len(words) >= 2 and words[-2] == ">":
        out_path = words[-1]
        words = words[:-2]
    out = open(out_path, "wb") if out_path else open(os.devnull, "wb")
    t0 = time.monotonic()
    proc = subprocess.Popen(words, stdout=out, stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - t0
    out.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("command failed (%d): %s" % (code, cmd))
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss


def stats(values, fmt="%.4f"):
    return ",".join(fmt % v for v in (statistics.median(values), min(values), max(values)))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    runs = int(sys.argv[1])
    cmd_a, cmd_b = sys.argv[2], sys.argv[3]
    run(cmd_a)
    run(cmd_b)
    ta, tb, ratio, wall_ratio, peak_a, peak_b = [], [], [], [], [], []
    for _ in range(runs):
        ca, wa, ma = run(cmd_a)
        cb, wb, mb = run(cmd_b)
        ta.append(ca)
        tb.append(cb)
        # A process too short for the clock's tick reads 0: count a tick.
        ratio.append(max(cb, 1e-3) / max(ca, 1e-3))
        wall_ratio.append(wb / wa)
        peak_a.append(ma)
        peak_b.append(mb)
    print("a=%s b=%s ratio=%s wall_ratio=%s peak_a_kib=%s peak_b_kib=%s" %
          (stats(ta), stats(tb), stats(ratio, "%.3f"), stats(wall_ratio, "%.3f"),
           stats(peak_a, "%d"), stats(peak_b, "%d")))


if __name__ == "__main__":
    main()
