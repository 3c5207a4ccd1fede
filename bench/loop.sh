#!/usr/bin/env bash
# What --loop costs, in paired, alternating runs (bench/pairs.py), with the
# logs in the page cache and the outputs in files of the same folder:
#
#   capture   a 256 MiB capture of a looping song from the log generator
#             (78,000 frames of intro, about 16 MiB, then a passage of
#             331,000 frames, about 80 MiB, three times over), with
#             --loop auto against the plain conversion       target <= 1.5
#   music     256 MiB of the generator's music, where no loop is found,
#             --loop auto against the plain conversion       target <= 1.5
#   default   the plain conversion of the 256 MiB music against the same by
#             the converter of BENCH_BASELINE (a logtoevt built from the
#             commit before the loop came), when set          target <= 1.02
#
# then the peak resident memory (GNU time) of --loop auto on the capture
# (target at most 64 MiB) and of the plain conversion, and the bytes kept.
#
#   bench/loop.sh
#   BENCH_RUNS=41 BENCH_BASELINE=/path/to/old/logtoevt bench/loop.sh
#   BENCH_DATA=/some/dir bench/loop.sh     where the logs go (default
#                                          build/bench-data; 0.5 GiB)
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${BENCH_RUNS:-21}
need_gnu_time
bench_build logtoevt loggen

capture=capture-78000-331000-3-1.log
if [ ! -f "$capture" ] || [ "$loggen" -nt "$capture" ]; then
  "$loggen" capture 78000 331000 3 0 1 "$capture"
fi
music=$(generated_log music 256M 1)
cat "$capture" "$music" >/dev/null  # into the page cache

echo "--loop in $data: $(nproc) cores, $runs pairs per line, medians"
echo
printf '%-8s %-22s %10s %10s %7s %8s\n' log pair first-s second-s ratio target
read -r a b r <<<"$(pairs "$runs" "$converter $capture - >plain.evt" "$converter --loop auto $capture - >loop.evt")"
printf '%-8s %-22s %10s %10s %7s %8s\n' capture "plain, --loop auto" "$a" "$b" "$r" "<= 1.5"
read -r a b r <<<"$(pairs "$runs" "$converter $music - >plain.evt" "$converter --loop auto $music - >loop.evt")"
printf '%-8s %-22s %10s %10s %7s %8s\n' music "plain, --loop auto" "$a" "$b" "$r" "<= 1.5"
if [ -n "${BENCH_BASELINE:-}" ]; then
  read -r a b r <<<"$(pairs "$runs" "$BENCH_BASELINE $music - >before.evt" "$converter $music - >plain.evt")"
  printf '%-8s %-22s %10s %10s %7s %8s\n' default "before, now" "$a" "$b" "$r" "<= 1.02"
  cmp before.evt plain.evt
fi

echo
echo "peak resident memory, capture: --loop auto $(peak_kib "$converter" --loop auto "$capture" -) KiB (target at most 65536)," \
  "plain $(peak_kib "$converter" "$capture" -) KiB"
"$converter" -q --stats-json loop.json --loop auto "$capture" - >loop.evt
"$converter" -q "$capture" - >plain.evt
python3 - loop.json "$(stat -c %s plain.evt)" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
plain = int(sys.argv[2])
print("capture: %d frame ticks, loop from frame %d, %d frames; %d of %d bytes kept (%.2f), %d cut" % (
    r["frame_ticks"], r["loop_frame"], r["loop_frames"], r["bytes_out"], plain, r["bytes_out"] / plain,
    r["loop_bytes_cut"]))
PY
rm -f plain.evt loop.evt before.evt loop.json
