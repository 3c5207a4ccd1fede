#!/usr/bin/env bash
# This build's converter against another build of it, in paired,
# alternating runs with the input in the page cache: a change that should
# cost nothing (a refactor, a new option left off) is measured here before
# it lands. Prints the median times and the median of the ratios (this
# build over the other), for the 256 MiB music-like log that real songs
# resemble, sample-heavy with the DAC enabled, for 256 MiB of FM music
# without samples (the most changed frames for its size), of frame ticks
# and of random bytes:
#
#   bench/versus.sh OTHER_LOGTOEVT               21 pairs
#   BENCH_RUNS=41 bench/versus.sh OTHER_LOGTOEVT
#   VERSUS_KINDS="fm random" bench/versus.sh ...  some of the logs
#   BENCH_DATA=/some/dir bench/versus.sh ...     where the logs and outputs go
#                                                (default build/bench-data)
#
# The other converter is any built logtoevt, for example a release build of
# main in a worktree of its own. Both write their stream to a file of the
# same folder. Uses python3 (bench/pairs.py).
set -euo pipefail
if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: bench/versus.sh OTHER_LOGTOEVT" >&2
  exit 2
fi
other=$(realpath "$1")
source "$(dirname "$0")/common.sh"
runs=${BENCH_RUNS:-21}
converter=$root/build/release/logtoevt  # this build's, whatever BENCH_CONVERTER says
bench_build logtoevt loggen
echo "this build against $other, $runs pairs per line, medians"
printf '%-8s %10s %10s %7s\n' log other-s this-s ratio
for kind in ${VERSUS_KINDS:-music fm ticks random}; do
  log=versus-$kind-256M.log
  "$loggen" "$kind" 256M 1 "$log"
  cat "$log" >/dev/null  # into the page cache
  read -r base this ratio <<<"$(pairs "$runs" "$other $log - >other.evt" \
    "$converter $log - >this.evt")"
  cmp -s other.evt this.evt || echo "$kind: the two streams differ" >&2
  printf '%-8s %10s %10s %7s\n' "$kind" "$base" "$this" "$ratio"
done
rm -f other.evt this.evt versus-*.log
