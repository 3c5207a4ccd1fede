"""Times two commands in paired, alternating runs: the two commands of a
pair run one after the other, in turns first and second, so that a slow
spell of a shared machine falls on both.

    python3 bench/pairs.py RUNS 'BASE COMMAND' 'COMMAND'
    python3 bench/pairs.py --spread RUNS 'BASE COMMAND' 'COMMAND'

prints the median seconds of each and the median of the ratios of each pair
(the second command's wall time over the first's); with --spread the
quartiles of the ratios after their median. Each command is run without a
shell, its standard error to /dev/null; an argument '>FILE' at its end
sends its standard output to FILE, emptied first, as `cmd > FILE` would.

    python3 bench/pairs.py --prepare 'PREPARE' RUNS 'FIRST' 'SECOND'

times two shell commands, each after an untimed preparation: PREPARE
(followed by a sync) runs before every timed run, so that fresh output
folders or an emptied cache take no part in the times. It prints the median
seconds of each, the median of the ratios of the pairs (first / second) and
their range."""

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


def paired_runs(runs, first, second):
    """The (first, second) times of `runs` pairs, after a warm-up of each:
    files in the page cache, programs loaded."""
    first(), second()
    pairs = []
    for i in range(runs):
        if i % 2 == 0:
            a, b = first(), second()
        else:
            b, a = second(), first()
        pairs.append((a, b))
    return pairs


def commands(runs, base, other, spread):
    base, other = parse(base), parse(other)
    pairs = paired_runs(runs, lambda: timed(*base), lambda: timed(*other))
    ratios = [o / b for b, o in pairs]
    line = "%.4f %.4f %.3f" % (statistics.median(b for b, _ in pairs), statistics.median(o for _, o in pairs),
                               statistics.median(ratios))
    if spread:
        quartiles = statistics.quantiles(ratios, n=4)
        line += " %.3f %.3f" % (quartiles[0], quartiles[2])
    return line


def prepared_shell_commands(runs, prepare, first, second):
    def once(command):
        subprocess.run(prepare + " && sync", shell=True, check=True)
        start = time.perf_counter()
        subprocess.run(command, shell=True, check=True)
        return time.perf_counter() - start

    pairs = paired_runs(runs, lambda: once(first), lambda: once(second))
    ratios = sorted(a / b for a, b in pairs)
    return "%.3f %.3f %.2f %.2f %.2f" % (statistics.median(a for a, _ in pairs), statistics.median(b for _, b in pairs),
                                         statistics.median(ratios), ratios[0], ratios[-1])


def main():
    args = sys.argv[1:]
    if args[0] == "--prepare":
        print(prepared_shell_commands(int(args[2]), args[1], args[3], args[4]))
        return
    spread = args[0] == "--spread"
    if spread:
        args = args[1:]
    print(commands(int(args[0]), args[1], args[2], spread))


if __name__ == "__main__":
    main()
