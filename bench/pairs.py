"""Times two commands in paired, alternating runs and prints the median of
the ratios of each pair (second command's wall time over the first's).

    python3 bench/pairs.py RUNS 'BASE COMMAND' 'COMMAND'
    python3 bench/pairs.py --spread RUNS 'BASE COMMAND' 'COMMAND'

With --spread it prints the quartiles of the ratios after their median.

Each command is run without a shell, its standard error to /dev/null; an
argument '>FILE' at its end sends its standard output to FILE, emptied
first, as `cmd > FILE` would. The two
commands of a pair run one after the other, in turns first and second, so
that a slow spell of a shared machine falls on both."""

import os
import shlex
import statistics
import subprocess
import sys
import time


def parse(command):
    words = shlex.split(command)
    if words[-1].startswith(">"):
        return words[:-1], words[-1][1:]
    return words, os.devnull


def timed(words, out):
    with open(out, "wb") as f:
        start = time.perf_counter()
        subprocess.run(words, stdout=f, stderr=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start


def main():
    args = sys.argv[1:]
    spread = args[0] == "--spread"
    if spread:
        args = args[1:]
    runs = int(args[0])
    base, other = parse(args[1]), parse(args[2])
    timed(*base), timed(*other)  # warm-up: files in the page cache, programs loaded
    base_times, other_times, ratios = [], [], []
    for i in range(runs):
        if i % 2 == 0:
            b, o = timed(*base), timed(*other)
        else:
            o, b = timed(*other), timed(*base)
        base_times.append(b)
        other_times.append(o)
        ratios.append(o / b)
    line = "%.4f %.4f %.3f" % (statistics.median(base_times), statistics.median(other_times),
                               statistics.median(ratios))
    if spread:
        quartiles = statistics.quantiles(ratios, n=4)
        line += " %.3f %.3f" % (quartiles[0], quartiles[2])
    print(line)


if __name__ == "__main__":
    main()
