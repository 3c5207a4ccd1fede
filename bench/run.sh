#!/usr/bin/env bash
# Whole-process benchmark of the converter against a plain copy of the same
# file (`cat INPUT > OUTPUT`, input in the page cache), for three kinds of
# generated register log: music-like, frame ticks only, random bytes. Prints
# for each kind the median wall times and their ratio, the peak resident
# memory for a 1 MiB and a 1 GiB input, and the throughput at 1, 16, 256 MiB
# and 1 GiB, and what replacing an existing output costs against a new name.
#
#   bench/run.sh            1 GiB logs, 5 timed runs each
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

# What the command line's care for the output costs: a new name (an unnamed
# file given the name, no fsync) against replacing an existing file (synced
# to the disk before it takes the name), on a song and on 16 MiB.
echo
song=$(make_log music 60K)
hyperfine --warmup 3 --runs "$runs" --style none --export-json output.json \
  --prepare 'rm -f new.evt; touch old.evt' \
  -n "new name, song" "$converter $song new.evt" -n "replacing, song" "$converter -f $song old.evt" \
  -n "new name, 16 MiB" "$converter music-16M.log new.evt" -n "replacing, 16 MiB" "$converter -f music-16M.log old.evt" \
  >/dev/null 2>>hyperfine.log
python3 -c 'import json, sys
for r in json.load(open(sys.argv[1]))["results"]: print("  %-18s %7.1f ms" % (r["command"], r["median"] * 1000))' output.json
rm -f new.evt old.evt
