#!/usr/bin/env bash
# Whole-process benchmark of the converter against a plain copy of the same
# file (`cat INPUT > OUTPUT`, input in the page cache), for three kinds of
# generated register log: music-like, frame ticks only, random bytes. Prints
# for each kind the median wall times and their ratio, the peak resident
# memory for a 1 MiB and a 1 GiB input, and the throughput at 1, 16, 256 MiB
# and 1 GiB. Then the archive benchmark: 1,000 generated songs of 50 KB to
# 3 MB (about 650 MB; two songs in three play samples) converted by one
# batch call, against `cat` of all of them to /dev/null and against a shell
# loop of one call per song, in paired, alternating runs; on all processors
# and on two (taskset -c 0,1); and the batch's peak resident memory for 1 to
# all conversions at once.
#
#   bench/run.sh            1 GiB logs, 5 timed runs each
#   BENCH_ONLY=archive bench/run.sh     the archive benchmark alone
#   BENCH_RUNS=10 bench/run.sh
#   BENCH_DATA=/some/dir bench/run.sh   where the logs and outputs go
#                                       (default build/bench-data; about
#                                       5.5 GiB; the copy writes there too)
#
# Uses hyperfine for the timings and GNU time (/usr/bin/time) for the peak
# memory; both come from Debian's packages and are installed when missing
# (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${BENCH_RUNS:-5}
data=${BENCH_DATA:-$root/build/bench-data}

scripts/setup.sh  # the build, hyperfine and python3
if [ ! -x /usr/bin/time ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
fi

cmake --preset release >/dev/null
cmake --build --preset release --target logtoevt loggen >/dev/null
converter=$root/build/release/logtoevt
loggen=$root/build/release/bench/loggen

mkdir -p "$data"
cd "$data"
only=${BENCH_ONLY:-all}

# A log of the given kind and size, made again only when the generator
# changed (the seed is fixed).
make_log() {
  local kind=$1 size=$2 file=$1-$2.log
  local bytes
  bytes=$(numfmt --from=iec "$size")
  if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" != "$bytes" ] || [ "$loggen" -nt "$file" ]; then
    "$loggen" "$kind" "$size" 1 "$file"
  fi
  cat "$file" >/dev/null  # into the page cache
  echo "$file"
}

# The two answers of the dialogue for converting $1.log into $1.evt.
make_answers() {
  printf '%s\n%s\n' "$1.log" "$1.evt" >"$1.answers"
}

# Median seconds of each command in a hyperfine JSON file, in order.
medians() {
  python3 -c 'import json, sys; print(" ".join("%.4f" % r["median"] for r in json.load(open(sys.argv[1]))["results"]))' "$1"
}

# Peak resident memory of one conversion, in KiB.
peak_kib() {
  /usr/bin/time -f '%M' -o "$1.mem" "$converter" <"$1.answers" >/dev/null
  tail -n 1 "$1.mem"
}

if [ "$only" = all ]; then
echo "logtoevt against 'cat INPUT > OUTPUT' in $data"
echo "$(nproc) cores, $runs runs per command, medians"
echo
printf '%-8s %10s %12s %7s %8s\n' kind copy-s logtoevt-s ratio target
for kind in music ticks random; do
  log=$(make_log "$kind" 1G)
  name=${log%.log}
  make_answers "$name"
  # sync first: the dirty pages of the previous copy are written back
  # before the timed run, not during it.
  hyperfine --warmup 1 --runs "$runs" --style none --prepare sync --export-json "$name.json" \
    -n copy "cat $log > copy.out" -n logtoevt "$converter < $name.answers > /dev/null" >/dev/null 2>>hyperfine.log
  read -r copy conv <<<"$(medians "$name.json")"
  target=1.0
  [ "$kind" = ticks ] && target=0.5
  printf '%-8s %10s %12s %7s %8s\n' "$kind" "$copy" "$conv" "$(python3 -c "print('%.2f' % ($conv / $copy))")" "<= $target"
done
rm -f copy.out

echo
small=$(make_log music 1M)
make_answers "${small%.log}"
big_kib=$(peak_kib music-1G)
small_kib=$(peak_kib music-1M)
echo "peak resident memory: 1 MiB input $small_kib KiB, 1 GiB input $big_kib KiB (difference $((big_kib - small_kib)) KiB)"

# Throughput over sizes, less the start-up of the process (an empty log).
# The outputs are removed before each run: emptying the previous output of
# the same name is the file system's work, not the conversion's.
echo
: >empty.log
make_answers empty
sizes=(1M 16M 256M 1G)
commands=(-n empty "$converter < empty.answers > /dev/null")
for size in "${sizes[@]}"; do
  make_log music "$size" >/dev/null
  make_answers "music-$size"
  commands+=(-n "$size" "$converter < music-$size.answers > /dev/null")
done
hyperfine --warmup 1 --runs "$runs" --style none --prepare 'rm -f empty.evt music-*.evt' \
  --export-json linearity.json "${commands[@]}" >/dev/null 2>>hyperfine.log
python3 - linearity.json <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
empty = results[0]["median"]
sizes = {"1M": 1, "16M": 16, "256M": 256, "1G": 1024}
rates = []
print("music-like log, MiB/s after the start-up (%.1f ms):" % (empty * 1000))
for r in results[1:]:
    mib = sizes[r["command"]]
    rate = mib / max(r["median"] - empty, 1e-9)
    rates.append(rate)
    print("  %5s  %8.1f ms  %8.0f MiB/s" % (r["command"], r["median"] * 1000, rate))
print("spread: %.0f %% (target: within 20 %%)" % (100 * (max(rates) / min(rates) - 1)))
EOF
fi

# The archive: song-NNNN.log, sizes spread from 50 KB to 3 MB on a log scale
# (fewer long songs than short ones), each from its own seed of the music
# generator. Made again only when the generator changed.
make_archive() {
  mkdir -p archive
  python3 - "$loggen" <<'EOF'
import os, random, subprocess, sys
loggen = sys.argv[1]
order = list(range(1000))
random.Random(12).shuffle(order)
stamp = os.path.getmtime(loggen)
for i, rank in enumerate(order):
    size = int(50000 * 60 ** (((rank + 0.5) / 1000) ** 1.15))
    name = "archive/song-%04d.log" % i
    if os.path.exists(name) and os.path.getsize(name) == size and os.path.getmtime(name) > stamp:
        continue
    subprocess.run([loggen, "music", str(size), str(i + 1), name], check=True)
EOF
  cat archive/*.log >/dev/null  # into the page cache
}

# Paired, alternating runs of two shell commands, each after an untimed
# preparation: prints the median seconds of each, the median of the ratios
# of the pairs (first / second) and their range.
paired() {
  python3 - "$@" <<'EOF'
import statistics, subprocess, sys, time
runs, prepare, first, second = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
def once(command):
    subprocess.run(prepare + " && sync", shell=True, check=True)
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True)
    return time.perf_counter() - start
once(first), once(second)  # warm-up
pairs = [(once(first), once(second)) for _ in range(runs)]
ratios = sorted(p[0] / p[1] for p in pairs)
print("%.3f %.3f %.2f %.2f %.2f" % (statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs),
                                    statistics.median(ratios), ratios[0], ratios[-1]))
EOF
}

# One line of the comparison table.
row() {
  printf '%-30s %9s %9s %18s %8s\n' "$@"
}

echo
make_archive
songs=$(find archive -name '*.log' | wc -l)
archive_mb=$(cat archive/*.log | wc -c | awk '{printf "%.0f", $1 / 1e6}')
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
