#!/usr/bin/env bash
# Benchmark of evtdump's start-up: listing an empty stream against `cat` of
# the same empty file, in paired, alternating runs (bench/pairs.py). A
# listing never writes sound, so it must not pay for libsndfile and its
# codecs' libraries; the target is under 1.3 times cat. Prints the median
# ratio of each of several rounds, then their median and spread.
#
#   bench/evtdump_start.sh
#   BENCH_RUNS=400 BENCH_ROUNDS=7 bench/evtdump_start.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${BENCH_RUNS:-300}
rounds=${BENCH_ROUNDS:-5}
bench_build evtdump
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
: > "$scratch/empty.evt"

ratios=()
for ((round = 1; round <= rounds; round++)); do
  # median seconds of cat, of evtdump, and the median ratio
  read -r cat_s evtdump_s ratio < <(pairs "$runs" "cat $scratch/empty.evt" \
    "$evtdump $scratch/empty.evt")
  echo "round $round: cat $cat_s s, evtdump $evtdump_s s, ratio $ratio"
  ratios+=("$ratio")
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END {
  printf "evtdump listing an empty stream / cat: median %.3f, spread %.3f to %.3f (target < 1.3)\n",
    r[int((NR + 1) / 2)], r[1], r[NR] }'
