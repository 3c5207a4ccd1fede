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
source "$(dirname "$0")/common.sh"
runs=${BENCH_RUNS:-21}
need_gnu_time
bench_build logtoevt evtdump loggen

echo "writing the log's notes, paired against the conversion alone (median seconds, median ratio):"
for size in 2M 16M 64M; do
  song=$(generated_log music "$size" 7)
  printf '  %s log: ' "$size"
  pairs "$runs" "$converter -q -f $song midi.evt" \
    "$converter -q -f --midi midi.mid $song midi.evt"
done

big=$(generated_log music 256M 11)
"$converter" -q -f "$big" midi-256M.evt
echo "peak resident memory on a 256 MiB log ($(stat -c %s midi-256M.evt) bytes of stream):"
echo "  logtoevt: $(peak_kib "$converter" -q -f "$big" midi.evt) KiB;" \
  "with --midi $(peak_kib "$converter" -q -f --midi midi.mid "$big" midi.evt) KiB" \
  "($(stat -c %s midi.mid) bytes of MIDI)"
echo "  evtdump: listing $(peak_kib "$evtdump" midi-256M.evt) KiB;" \
  "--midi $(peak_kib "$evtdump" -f --midi midi.mid midi-256M.evt) KiB ($(stat -c %s midi.mid) bytes of MIDI)"
rm -f midi.evt midi.mid
