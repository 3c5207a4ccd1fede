#!/usr/bin/env bash
# Benchmark of the two MIDI files: what writing the log's own notes costs
# the conversion, and the peak resident memory of both programs' MIDI on a
# 256 MiB log and its stream, beside the plain conversion and listing as the
# floor.
#
# The cost, in paired runs on songs of the generator's music (2, 16 and
# 64 MiB) and on an FM-only song (16 MiB), medians and the median ratio:
#   - logtoevt with --midi against logtoevt without: the whole cost, the
#     MIDI file's own opening, flush to disk and renaming included;
#   - the notes alone, without any file (bench/watch_cost notes against
#     none: the conversion watched by the notes, their file made in memory);
#   - the watched record loop alone (watch_cost null against none: a
#     watcher that does nothing), which is what the notes cannot go below.
# The tracks spill to unnamed files of $TMPDIR, so the memory stays within
# a few megabytes whatever the length; the target is 32 MiB.
#
#   bench/midi.sh
#   BENCH_RUNS=41 BENCH_DATA=/some/dir bench/midi.sh
#
# Uses GNU time (/usr/bin/time) and bench/pairs.py.
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${BENCH_RUNS:-21}
need_gnu_time
bench_build logtoevt evtdump loggen watch_cost
watch_cost=$root/build/release/bench/watch_cost

echo "the log's notes against the conversion alone, $runs pairs (median seconds, median ratio, quartiles):"
printf '  %-9s %-34s %s\n' log "measured" "alone  with   ratio q1    q3"
for song in "music 2M" "music 16M" "music 64M" "fm 16M"; do
  read -r kind size <<<"$song"
  log=$(generated_log "$kind" "$size" 7)
  printf '  %-9s %-34s ' "$kind-$size" "logtoevt --midi FILE"
  pairs --spread "$runs" "$converter -q -f $log midi.evt" "$converter -q -f --midi midi.mid $log midi.evt"
  printf '  %-9s %-34s ' "" "the notes, no file"
  pairs --spread "$runs" "$watch_cost none $log" "$watch_cost notes $log"
  printf '  %-9s %-34s ' "" "a watcher that does nothing"
  pairs --spread "$runs" "$watch_cost none $log" "$watch_cost null $log"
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
