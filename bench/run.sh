#!/usr/bin/env bash
# Whole-process benchmarks of the converter, each in paired, alternating
# runs against a yardstick, with the input in the page cache and every
# output written to a file in the same folder. Prints the median times and
# the median of the ratios of the pairs:
#
#   music    a 256 MiB music-like log, sample-heavy as real songs are,
#            against a plain read of the same file in 128 KiB blocks
#            (read_blocks)                               target at most 1.5
#   ticks    256 MiB of frame ticks only, against `cat IN > OUT`    0.5
#   random   256 MiB of random bytes, against `cat IN > OUT`        1.0
#   song     a 60 KB song, against `cat IN > OUT`                   1.0
#
# then the peak resident memory (GNU time) of a conversion of a 1 MiB and a
# 1 GiB music-like log: under 4 MiB, and the same for both; and what
# replacing an existing output costs against a new name.
#
#   bench/run.sh                        21 pairs each (2101 for the song,
#                                       which takes a millisecond)
#   BENCH_RUNS=41 bench/run.sh
#   BENCH_DATA=/some/dir bench/run.sh   where the logs and outputs go
#                                       (default build/bench-data; 1.8 GiB)
#
# Uses python3 for the paired timings, hyperfine for the outputs and
# /usr/bin/time for the memory; all are installed when missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${BENCH_RUNS:-21}
data=${BENCH_DATA:-$root/build/bench-data}

scripts/setup.sh  # the build and python3
if [ ! -x /usr/bin/time ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
fi

cmake --preset release >/dev/null
cmake --build --preset release --target logtoevt loggen read_blocks >/dev/null
converter=$root/build/release/logtoevt
loggen=$root/build/release/bench/loggen
read_blocks=$root/build/release/bench/read_blocks
pairs="python3 $root/bench/pairs.py"

mkdir -p "$data"
cd "$data"

# A log of the given kind and size, made again only when the generator
# changed (the seed is fixed).
make_log() {
  local kind=$1 size=$2 file=$1-$2.log
  if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" != "$(numfmt --from=iec "$size")" ] || [ "$loggen" -nt "$file" ]; then
    "$loggen" "$kind" "$size" 1 "$file"
  fi
  cat "$file" >/dev/null  # into the page cache
  echo "$file"
}

# kind, log, yardstick command, target, pairs: one line of the table.
compare() {
  local kind=$1 log=$2 yardstick=$3 target=$4 n=$5
  read -r base conv ratio <<<"$($pairs "$n" "$yardstick" "$converter $log - >$kind.evt")"
  printf '%-8s %-12s %10s %12s %7s %8s\n' "$kind" "$(basename "${yardstick%% *}")" "$base" "$conv" "$ratio" "<= $target"
}

echo "logtoevt against a yardstick in $data"
echo "$(nproc) cores, $runs pairs per line (song: $((runs * 100 + 1))), medians"
echo
printf '%-8s %-12s %10s %12s %7s %8s\n' kind yardstick yardstick-s logtoevt-s ratio target
music=$(make_log music 256M)
compare music "$music" "$read_blocks $music" 1.5 "$runs"
ticks=$(make_log ticks 256M)
compare ticks "$ticks" "cat $ticks >copy.out" 0.5 "$runs"
random=$(make_log random 256M)
compare random "$random" "cat $random >copy.out" 1.0 "$runs"
song=$(make_log music 60K)
compare song "$song" "cat $song >copy.out" 1.0 $((runs * 100 + 1))
rm -f copy.out ./*.evt

# Peak resident memory of one conversion, in KiB.
peak_kib() {
  /usr/bin/time -f '%M' -o "$1.mem" "$converter" "$1" - >/dev/null
  tail -n 1 "$1.mem"
}
echo
small=$(make_log music 1M)
big=$(make_log music 1G)
small_kib=$(peak_kib "$small")
big_kib=$(peak_kib "$big")
echo "peak resident memory: 1 MiB log $small_kib KiB, 1 GiB log $big_kib KiB (difference $((big_kib - small_kib)) KiB; target under 4096 KiB)"

# What the command line's care for the output costs: a new name (an unnamed
# file given the name, no fsync) against replacing an existing file (synced
# to the disk before it takes the name), on a song and on 16 MiB.
echo
song=$(make_log music 60K)
mid=$(make_log music 16M)
hyperfine --warmup 3 --runs "$runs" --style none --export-json output.json \
  --prepare 'rm -f new.evt; touch old.evt' \
  -n "new name, song" "$converter $song new.evt" -n "replacing, song" "$converter -f $song old.evt" \
  -n "new name, 16 MiB" "$converter $mid new.evt" -n "replacing, 16 MiB" "$converter -f $mid old.evt" \
  >/dev/null 2>>hyperfine.log
python3 -c 'import json, sys
for r in json.load(open(sys.argv[1]))["results"]: print("  %-18s %7.1f ms" % (r["command"], r["median"] * 1000))' output.json
rm -f new.evt old.evt
