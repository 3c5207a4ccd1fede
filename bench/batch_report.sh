#!/usr/bin/env bash
# The budget report of a large batch: a batch of 10,000 generated songs
# (20 KB to 600 KB each on a log scale, fewer long songs than short ones,
# two in three playing samples, the DAC enabled; about 1.3 GB) on -j 5
# with --stats-json against the same batch without it, in paired,
# alternating runs with fresh output folders made before each run
# (untimed); the same for its first 1,000 songs, so that the times per
# file show whether both grow linearly; and the first 1,000 songs on one
# thread (-j 1) with and without the report, what its counting and its
# JSON cost.
#
#   bench/batch_report.sh                      9 pairs each
#   BENCH_RUNS=21 bench/batch_report.sh
#   BENCH_DATA=/some/dir bench/batch_report.sh where the songs go
#                                              (default build/bench-data)
#   BENCH_REF=/other/checkout/build/release/logtoevt bench/batch_report.sh
#                                              and the events and the JSON
#                                              compared with that program's
#   BENCH_CONVERTER=/other/logtoevt bench/batch_report.sh
#                                              another build timed
#   taskset -c 0,1 bench/batch_report.sh       on two processors
#
# Prints, per line, the median seconds with and without the report, the
# median of the ratios of the pairs and their range. Targets: at most 1.2
# on -j 5, at most 1.05 on -j 1.
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${BENCH_RUNS:-9}
bench_build logtoevt loggen

# songs/song-NNNNN.log, each from its own seed, made again only when the
# generator changed; then into the page cache.
song_archive songs 10000 20000 30 27
first=$(printf 'songs/song-%05d.log ' $(seq 0 999))

mb=$(cat songs/*.log | wc -c | awk '{printf "%.0f", $1 / 1e6}')
echo "batch report: 10,000 songs, $mb MB, $(nproc) processors, $runs paired runs"
printf '%-34s %9s %9s %18s %7s\n' batch with-s without-s "ratio (range)" target

fresh="rm -rf out-a out-b && mkdir out-a out-b && rm -f report.jsonl"
line() {
  local what=$1 jobs=$2 files=$3 target=$4
  local with="'$converter' -q -j $jobs --stats-json report.jsonl -o out-a $files"
  local without="'$converter' -q -j $jobs -o out-b $files"
  read -r a b r lo hi <<<"$(paired "$runs" "$fresh" "$with" "$without")"
  printf '%-34s %9s %9s %18s %7s\n' "$what" "$a" "$b" "$r ($lo..$hi)" "$target"
}
line "10,000 songs, -j 5" 5 "songs/*.log" "<= 1.2"
line "first 1,000 songs, -j 5" 5 "$first" "<= 1.2"
line "first 1,000 songs, -j 1" 1 "$first" "<= 1.05"

# The same bytes as another build's: events and report.
# (the report names the outputs, so both write into out-a in turn)
if [ -n "${BENCH_REF:-}" ]; then
  rm -rf out-a out-r report-ref.jsonl && mkdir out-a
  "$BENCH_REF" -q -j 5 --stats-json report-ref.jsonl -o out-a songs/*.log
  mv out-a out-r && mkdir out-a
  "$converter" -q -j 5 --stats-json report.jsonl -o out-a songs/*.log
  cmp report.jsonl report-ref.jsonl
  for f in out-a/*.evt; do cmp "$f" "out-r/${f##*/}"; done
  echo "events and report the same as $BENCH_REF's"
  rm -f report-ref.jsonl
fi
rm -rf out-a out-b out-r report.jsonl
