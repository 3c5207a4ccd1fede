"""Times two shell commands in paired, alternating runs, each after an
untimed preparation, and prints the median seconds of each, the median of
the ratios of the pairs (first / second) and their range:

    python3 bench/paired.py RUNS 'PREPARE' 'FIRST' 'SECOND'

PREPARE (followed by a sync) runs before every timed run, so that fresh
output folders or an emptied cache take no part in the times. The two
commands of a pair run one after the other, in turns first and second, so
that a slow spell of a shared machine falls on both."""

import statistics
import subprocess
import sys
import time


def main():
    runs, prepare, first, second = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]

    def once(command):
        subprocess.run(prepare + " && sync", shell=True, check=True)
        start = time.perf_counter()
        subprocess.run(command, shell=True, check=True)
        return time.perf_counter() - start

    once(first), once(second)  # warm-up
    pairs = []
    for i in range(runs):
        if i % 2 == 0:
            a, b = once(first), once(second)
        else:
            b, a = once(second), once(first)
        pairs.append((a, b))
    ratios = sorted(p[0] / p[1] for p in pairs)
    print("%.3f %.3f %.2f %.2f %.2f" % (statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs),
                                        statistics.median(ratios), ratios[0], ratios[-1]))


if __name__ == "__main__":
    main()
