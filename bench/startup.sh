#!/usr/bin/env bash
# logtoevt's start-up: converting an empty log (`logtoevt -q IN - >OUT`)
# against `cat IN >OUT`, in paired, alternating runs, and the system calls
# of each (strace -c -f) as a count and by kind. Target: at most 1.1.
#
#   bench/startup.sh                    2001 pairs
#   BENCH_RUNS=5001 bench/startup.sh
#   BENCH_DATA=/some/dir bench/startup.sh   where the files go
#                                           (default build/bench-data)
#
# Prints the median times, the median of the ratios of the pairs and their
# quartiles.
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${BENCH_RUNS:-2001}
command -v strace >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq strace >/dev/null
bench_build logtoevt
: >empty.log
read -r cat_s conv_s ratio q1 q3 <<<"$(pairs --spread "$runs" "cat empty.log >cat.out" \
  "$converter -q empty.log - >empty.evt")"
echo "start-up, an empty log, $runs pairs: logtoevt ${conv_s}s, cat ${cat_s}s; ratio $ratio (quartiles $q1..$q3), target <= 1.1"

# The system calls of each, counted by strace.
strace -f -c -o calls.txt "$converter" -q empty.log - >/dev/null 2>&1 || true
conv_calls=$(awk '$NF == "total" {print $4; exit}' calls.txt)
conv_kinds=$(awk 'NR > 2 && $NF != "total" && $1 !~ /^-/ {printf "%s %s, ", $NF, $4}' calls.txt)
strace -f -c -o calls.txt cat empty.log >/dev/null 2>&1 || true
cat_calls=$(awk '$NF == "total" {print $4; exit}' calls.txt)
echo "system calls: logtoevt $conv_calls, cat $cat_calls"
echo "  logtoevt: ${conv_kinds%, }"
rm -f calls.txt cat.out empty.evt
