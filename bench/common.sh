# shellcheck shell=bash disable=SC2034  # (the names set here are for the scripts that source it)
# What the benchmarks share; each sources it after its `set -euo pipefail`:
#
#   source "$(dirname "$0")/common.sh"
#   bench_build logtoevt loggen       # the build, then into the data folder
#
# It enters the checkout and sets root (the checkout), data (BENCH_DATA, or
# build/bench-data) and the programs of the release build: converter
# (BENCH_CONVERTER, or this build's logtoevt), evtdump and loggen.

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
data=${BENCH_DATA:-$root/build/bench-data}
converter=${BENCH_CONVERTER:-$root/build/release/logtoevt}
evtdump=$root/build/release/tools/evtdump
loggen=$root/build/release/bench/loggen

# The packages of the build and python3 (scripts/setup.sh), then the given
# targets of the release preset; then into the data folder, made if new.
bench_build() {
  scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release --target "$@" >/dev/null
  mkdir -p "$data"
  cd "$data"
}

# GNU time for peak_kib, installed when missing (as root).
need_gnu_time() {
  if [ ! -x /usr/bin/time ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
  fi
}

# KIND-SIZE-SEED.log, a log of the generator, made again only when the
# generator changed or the file is not of that size; prints its name.
generated_log() {
  local kind=$1 size=$2 seed=$3 file=$1-$2-$3.log
  if [ ! -f "$file" ] || [ "$loggen" -nt "$file" ] || [ "$(stat -c %s "$file")" != "$(numfmt --from=iec "$size")" ]; then
    "$loggen" "$kind" "$size" "$seed" "$file"
  fi
  echo "$file"
}

# FOLDER/song-N.log, COUNT songs of the generator's music, song N from
# seed N + 1, their sizes spread on a log scale from SMALLEST bytes to
# SPREAD times that (fewer long songs than short ones) in an order shuffled
# by ORDER_SEED; made again only when the generator changed; then into the
# page cache.
song_archive() {  # FOLDER COUNT SMALLEST SPREAD ORDER_SEED
  python3 - "$loggen" "$@" <<'PY'
import concurrent.futures, os, random, subprocess, sys
loggen, folder = sys.argv[1], sys.argv[2]
count, smallest, spread, order_seed = (int(a) for a in sys.argv[3:7])
os.makedirs(folder, exist_ok=True)
order = list(range(count))
random.Random(order_seed).shuffle(order)
stamp = os.path.getmtime(loggen)
def make(i):
    size = int(smallest * spread ** (((order[i] + 0.5) / count) ** 1.15))
    name = os.path.join(folder, "song-%0*d.log" % (len(str(count)), i))
    if not (os.path.exists(name) and os.path.getsize(name) == size and os.path.getmtime(name) > stamp):
        subprocess.run([loggen, "music", str(size), str(i + 1), name], check=True)
with concurrent.futures.ThreadPoolExecutor(4) as pool:
    list(pool.map(make, range(count)))
PY
  cat "$1"/*.log >/dev/null
}

# Paired, alternating runs (bench/pairs.py) of two commands (without a
# shell, the ratio second / first), and of two shell commands each after an
# untimed preparation (paired RUNS PREPARE FIRST SECOND: the ratio first /
# second).
pairs() {
  python3 "$root/bench/pairs.py" "$@"
}
paired() {
  python3 "$root/bench/pairs.py" --prepare "$2" "$1" "$3" "$4"
}

# The peak resident memory in KiB of a command, its output thrown away.
peak_kib() {
  /usr/bin/time -f %M -o peak.mem "$@" >/dev/null 2>&1
  tail -n 1 peak.mem
  rm -f peak.mem
}
