#!/usr/bin/env bash
# Whole-process benchmarks of the converter, each in paired, alternating
# runs against a yardstick, with the input in the page cache and every
# output written to a file in the same folder. Prints the median times and
# the median of the ratios of the pairs:
#
#   music    a 256 MiB music-like log, sample-heavy as real songs are
#            (the DAC enabled for the samples, as theirs is), against a
#            plain read of the same file in 128 KiB blocks
#            (read_blocks)                               target at most 1.5
#            and against a bare walk of its records (scan_records: the
#            register shadows kept, ticks and writes counted, runs of DAC
#            writes skipped as the converter skips them, nothing converted),
#            the floor of one thread; and that walk against the plain read
#   fm       a 256 MiB log of FM music without samples (about 25 bytes a
#            frame tick, the log whose stream is the largest for its size),
#            against the plain read and against `cat IN > OUT`
#   ticks    256 MiB of frame ticks only, against `cat IN > OUT`    0.5
#   random   256 MiB of random bytes, against `cat IN > OUT`        1.0
#   song     a 60 KB song, against `cat IN > OUT`                   1.0
#
# then the peak resident memory (GNU time) of a conversion of a 1 MiB and a
# 1 GiB music-like log: under 4 MiB, and the same for both, and what
# replacing an existing output costs against a new name. Then the archive
# benchmark: 1,000 generated songs of 50 KB to 3 MB (about 650 MB; two songs
# in three play samples) converted by one batch call, against `cat` of all
# of them to /dev/null and against a shell loop of one call per song, in
# paired, alternating runs, on all processors and on two (taskset -c 0,1);
# and the batch's peak resident memory for 1 to all conversions at once.
#
#   bench/run.sh                        21 pairs each (2101 for the song,
#                                       which takes a millisecond)
#   BENCH_RUNS=41 bench/run.sh
#   BENCH_ONLY=archive bench/run.sh     the archive benchmark alone (7 pairs
#                                       unless BENCH_RUNS says otherwise)
#   BENCH_ONLY=table bench/run.sh       the table of logs against yardsticks
#                                       alone
#   BENCH_CONVERTER=OTHER/logtoevt ...  another build's converter measured
#   BENCH_DATA=/some/dir bench/run.sh   where the logs and outputs go
#                                       (default build/bench-data; 1.8 GiB,
#                                       and 0.7 GiB for the archive)
#
# Uses python3 for the paired timings, hyperfine for the outputs and
# /usr/bin/time for the memory; all are installed when missing (as root).
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${BENCH_RUNS:-21}
need_gnu_time
bench_build logtoevt loggen read_blocks scan_records
read_blocks=$root/build/release/bench/read_blocks
scan_records=$root/build/release/bench/scan_records
only=${BENCH_ONLY:-all}

# A log of the given kind and size (the seed is fixed), in the page cache.
make_log() {
  local file
  file=$(generated_log "$1" "$2" 1)
  cat "$file" >/dev/null
  echo "$file"
}

if [ "$only" != archive ]; then
# kind, log, yardstick command, target, pairs: one line of the table.
compare() {
  local kind=$1 log=$2 yardstick=$3 target=$4 n=$5
  read -r base conv ratio <<<"$(pairs "$n" "$yardstick" "$converter $log - >$kind.evt")"
  [ "$target" = - ] || target="<= $target"
  printf '%-8s %-12s %10s %12s %7s %8s\n' "$kind" "$(basename "${yardstick%% *}")" "$base" "$conv" "$ratio" "$target"
}

echo "logtoevt against a yardstick in $data"
echo "$(nproc) cores, $runs pairs per line (song: $((runs * 100 + 1))), medians"
echo
printf '%-8s %-12s %10s %12s %7s %8s\n' kind yardstick yardstick-s logtoevt-s ratio target
music=$(make_log music 256M)
compare music "$music" "$read_blocks $music" 1.5 "$runs"
compare music "$music" "$scan_records $music" - "$runs"
read -r base scan ratio <<<"$(pairs "$runs" "$read_blocks $music" "$scan_records $music >scan.out")"
printf '%-8s %-12s %10s %12s %7s %8s\n' "scan" "read_blocks" "$base" "$scan" "$ratio" "-"
fm=$(make_log fm 256M)
compare fm "$fm" "$read_blocks $fm" - "$runs"
compare fm "$fm" "cat $fm >copy.out" - "$runs"
ticks=$(make_log ticks 256M)
compare ticks "$ticks" "cat $ticks >copy.out" 0.5 "$runs"
random=$(make_log random 256M)
compare random "$random" "cat $random >copy.out" 1.0 "$runs"
song=$(make_log music 60K)
compare song "$song" "cat $song >copy.out" 1.0 $((runs * 100 + 1))
rm -f copy.out scan.out ./*.evt
[ "$only" = table ] && exit 0

echo
small=$(make_log music 1M)
big=$(make_log music 1G)
small_kib=$(peak_kib "$converter" "$small" -)
big_kib=$(peak_kib "$converter" "$big" -)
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
fi

# The archive: song-NNNN.log, sizes spread from 50 KB to 3 MB on a log scale
# (fewer long songs than short ones), each from its own seed of the music
# generator. Made again only when the generator changed.
make_archive() {
  song_archive archive 1000 50000 60 12
}

# One line of the comparison table.
row() {
  printf '%-30s %9s %9s %18s %8s\n' "$@"
}

echo
make_archive
songs=$(find archive -name '*.log' | wc -l)
archive_mb=$(cat archive/*.log | wc -c | awk '{printf "%.0f", $1 / 1e6}')
[ "$only" = all ] || runs=${BENCH_RUNS:-7}
echo "archive: $songs songs, $archive_mb MB, $(nproc) processors, $runs paired runs (3 for the loop)"
# Outputs go to empty folders, made afresh before each run: replacing the
# outputs of the run before would time the file system's fsync of each
# replaced file, not the conversion.
fresh="rm -rf archive-out loop-out && mkdir archive-out loop-out"
batch="'$converter' -q -o archive-out archive/*.log 2>/dev/null"
copy="cat archive/*.log >/dev/null"
loop="for f in archive/*.log; do n=\${f##*/}; '$converter' -q \"\$f\" \"loop-out/\${n%.log}.evt\"; done"
row comparison batch-s other-s "ratio (range)" target
read -r b c r lo hi <<<"$(paired "$runs" "$fresh" "$batch" "$copy")"
row "batch / cat, all processors" "$b" "$c" "$r ($lo..$hi)" "<= 1.0"
read -r b c r lo hi <<<"$(paired "$runs" "$fresh" "taskset -c 0,1 $batch" "taskset -c 0,1 sh -c '$copy'")"
row "batch / cat, 2 processors" "$b" "$c" "$r ($lo..$hi)" "-"
read -r b c r lo hi <<<"$(paired 3 "$fresh" "$batch" "$loop")"
row "batch / shell loop" "$b" "$c" "$r ($lo..$hi)" "<= 0.1"
# the last run was the loop's: the batch once more, and the same bytes
sh -c "$batch"
for f in archive-out/*.evt; do
  cmp -s "$f" "loop-out/${f##*/}" || { echo "batch and loop differ: $f" >&2; exit 1; }
done

# Peak resident memory against conversions at once: what one more
# conversion adds is the slope, what stays is the program's own.
echo
echo "peak resident memory of the batch:"
all=$(nproc)
for j in 1 2 4 8 "$all"; do
  rm -rf archive-out && mkdir archive-out
  /usr/bin/time -f '%M' -o batch.mem "$converter" -q -j "$j" -o archive-out archive/*.log 2>/dev/null
  echo "$j $(tail -n 1 batch.mem)"
done | python3 -c '
import sys
rows = [tuple(map(int, line.split())) for line in sys.stdin]
for j, kib in rows:
    print("  -j %-3d %6d KiB" % (j, kib))
(j1, one), (jn, top) = rows[0], rows[-1]
per = (top - one) / max(jn - j1, 1)
print("  per conversion at once %.0f KiB (target at most 4096), the program itself %.0f KiB" % (per, one - per))'
