#!/usr/bin/env bash
# What looking for the temporary files of interrupted runs costs: where the
# file system has no unnamed files, the first output that a run writes in a
# folder lists that folder once. A 60 KB song converted into a folder of
# 10,000 files, against the same conversion into an empty folder (the
# floor: the same work without the listing), in paired, alternating runs;
# on a file system without unnamed files (testing/no_unnamed_files
# preloaded, as the tests do) and on one with them, where nothing is
# listed. Prints for each the median times and the median ratio.
#
#   bench/stale_scan.sh                 201 pairs each
#   BENCH_RUNS=401 bench/stale_scan.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${BENCH_RUNS:-201}
bench_build logtoevt loggen no_unnamed_files
build=$root/build/release
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"$build/bench/loggen" music 60K 7 "$data/song.log"
mkdir "$data/empty" "$data/crowded"
(cd "$data/crowded" && seq -f 'song-%05g.evt' 1 10000 | xargs touch)
"$build/logtoevt" -q "$data/song.log" "$data/empty/song.evt"
"$build/logtoevt" -q "$data/song.log" "$data/crowded/song.evt"

pair() {  # label, the command's first words
  local label=$1
  shift
  printf '%-24s %s\n' "$label" "$(pairs "$runs" \
    "$* -q -f $data/song.log $data/empty/song.evt" "$* -q -f $data/song.log $data/crowded/song.evt")"
}
echo "                         empty    crowded  ratio"
pair "without unnamed files" env "LD_PRELOAD=$build/tests/libno_unnamed_files.so" "$build/logtoevt"
pair "with unnamed files" "$build/logtoevt"
