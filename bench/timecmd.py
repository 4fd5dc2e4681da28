#!/usr/bin/env python3
"""Runs a shell command N times and prints the median processor time (user +
system of the command's processes) and the median wall time, in seconds.

  timecmd.py N COMMAND
"""
import os
import resource
import statistics
import subprocess
import sys
import time


def main():
    n = int(sys.argv[1])
    cmd = sys.argv[2]
    cpu, wall = [], []
    for _ in range(n):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.monotonic()
        subprocess.run(cmd, shell=True, check=True, stdout=subprocess.DEVNULL)
        t1 = time.monotonic()
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        wall.append(t1 - t0)
    print("%.6f %.6f" % (statistics.median(cpu), statistics.median(wall)))


if __name__ == "__main__":
    main()
