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

# Paired, alternating runs of two commands (bench/pairs.py: without a shell,
# the ratio second / first), and of two shell commands each after an
# untimed preparation (bench/paired.py: the ratio first / second).
pairs() {
  python3 "$root/bench/pairs.py" "$@"
}
paired() {
  python3 "$root/bench/paired.py" "$@"
}

# The peak resident memory in KiB of a command, its output thrown away.
peak_kib() {
  /usr/bin/time -f %M -o peak.mem "$@" >/dev/null 2>&1
  tail -n 1 peak.mem
  rm -f peak.mem
}
