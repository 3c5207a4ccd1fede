#!/usr/bin/env bash
# Benchmark of the two MIDI files: what writing the log's own notes costs
# the conversion (logtoevt with and without --midi, paired runs on songs of
# the generator's music, their median ratio), and the peak resident memory
# of logtoevt --midi and evtdump --midi on a 256 MiB log and its stream,
# beside the plain conversion and listing as the floor. The tracks spill to
# unnamed files of $TMPDIR, so the memory stays within a few megabytes
# whatever the length; the target is 32 MiB.
#
#   bench/midi.sh
#   BENCH_RUNS=41 BENCH_DATA=/some/dir bench/midi.sh
#
# Uses GNU time (/usr/bin/time) and bench/pairs.py.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${BENCH_RUNS:-21}
data=${BENCH_DATA:-$root/build/bench-data}

scripts/setup.sh
if [ ! -x /usr/bin/time ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
fi
cmake --preset release >/dev/null
cmake --build --preset release --target logtoevt evtdump loggen >/dev/null
converter=$root/build/release/logtoevt
evtdump=$root/build/release/tools/evtdump
loggen=$root/build/release/bench/loggen

mkdir -p "$data"
cd "$data"

# A generated log, made once.
log() {
  local size=$1 seed=$2 file=midi-$1-$2.log
  if [ ! -f "$file" ] || [ "$loggen" -nt "$file" ]; then "$loggen" music "$size" "$seed" "$file"; fi
  echo "$file"
}

# Peak resident memory in KiB of a command.
peak_kib() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
}

echo "writing the log's notes, paired against the conversion alone (median seconds, median ratio):"
for size in 2M 16M 64M; do
  song=$(log "$size" 7)
  printf '  %s log: ' "$size"
  python3 "$root/bench/pairs.py" "$runs" "$converter -q -f $song midi.evt" \
    "$converter -q -f --midi midi.mid $song midi.evt"
done

big=$(log 256M 11)
"$converter" -q -f "$big" midi-256M.evt
echo "peak resident memory on a 256 MiB log ($(stat -c %s midi-256M.evt) bytes of stream):"
echo "  logtoevt: $(peak_kib "$converter" -q -f "$big" midi.evt) KiB;" \
  "with --midi $(peak_kib "$converter" -q -f --midi midi.mid "$big" midi.evt) KiB" \
  "($(stat -c %s midi.mid) bytes of MIDI)"
echo "  evtdump: listing $(peak_kib "$evtdump" midi-256M.evt) KiB;" \
  "--midi $(peak_kib "$evtdump" -f --midi midi.mid midi-256M.evt) KiB ($(stat -c %s midi.mid) bytes of MIDI)"
rm -f midi.evt midi.mid
