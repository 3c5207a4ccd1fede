#!/usr/bin/env bash
# What counting the stream for the budget costs: the converter on each
# 256 MiB generated log (music-like, frame ticks only, random bytes) with
# --stats, and with --max-frame-bytes alone, against the same conversion
# without them, in paired, alternating runs, the input in the page cache and
# the events into a file. Target: at most 1.03. (--stats-json on a batch of
# 1,000 songs on one thread is in bench/batch_report.sh.)
#
#   bench/counting.sh                     21 pairs each
#   BENCH_RUNS=41 bench/counting.sh
#   BENCH_DATA=/some/dir bench/counting.sh where the logs go
#                                         (default build/bench-data)
#   BENCH_CONVERTER=/other/logtoevt bench/counting.sh
#                                         another build of the converter
#
# Prints the median times, the median of the ratios of the pairs and their
# quartiles.
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${BENCH_RUNS:-21}
bench_build logtoevt loggen
printf '%-8s %-22s %9s %9s %7s %14s\n' kind option plain-s counted-s ratio quartiles
for kind in music ticks random; do
  log=$(generated_log "$kind" 256M 1)
  cat "$log" >/dev/null  # into the page cache
  for option in --stats "--max-frame-bytes 64"; do
    read -r plain counted ratio q1 q3 <<<"$(pairs --spread "$runs" \
      "$converter -q $log - >plain.evt" "$converter -q $option $log - >counted.evt")"
    printf '%-8s %-22s %9s %9s %7s %14s\n' "$kind" "$option" "$plain" "$counted" "$ratio" "$q1..$q3"
  done
done
cmp plain.evt counted.evt  # counting changes no byte
rm -f plain.evt counted.evt
