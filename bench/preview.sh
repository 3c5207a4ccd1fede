#!/usr/bin/env bash
# Benchmark of the previews: rendering a converted song to sound, and
# drawing its piano roll, on one processor. Prints the median wall time of
# `evtdump --audio` for a three-minute song and how many times faster than
# real time that is, and the peak resident memory of the sound and of the
# picture for songs of 3 minutes, 30 minutes and 3 hours (the same song
# generator, longer), which should be about the same.
#
#   bench/preview.sh
#   BENCH_RUNS=20 BENCH_DATA=/some/dir bench/preview.sh
#
# Uses hyperfine, GNU time (/usr/bin/time) and taskset (util-linux).
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${BENCH_RUNS:-10}
need_gnu_time
bench_build logtoevt evtdump loggen

# A converted song of the given seconds, made once: the generator's music
# runs about 60 frame ticks per 14.7 KB of log.
song() {
  local seconds=$1 file=preview-$1.evt
  if [ ! -f "$file" ] || [ "$loggen" -nt "$file" ]; then
    "$loggen" music $((seconds * 14700)) 7 "preview-$seconds.log"
    "$converter" -q "preview-$seconds.log" - > "$file"
    rm "preview-$seconds.log"
  fi
  echo "$file"
}

short=$(song 180)
hyperfine --style none --runs "$runs" --warmup 2 --export-json preview-audio.json \
  "taskset -c 0 $evtdump -f --audio preview.wav $short" >/dev/null
median=$(python3 -c "import json; print(json.load(open('preview-audio.json'))['results'][0]['median'])")
python3 -c "m = $median; print(f'three minutes of sound on one processor: {m * 1000:.0f} ms, {180 / m:.0f} x real time')"
for seconds in 180 1800 10800; do
  file=$(song "$seconds")
  echo "$seconds s of song ($(stat -c %s "$file") bytes of stream): sound $(peak_kib taskset -c 0 "$evtdump" -f --audio preview.wav "$file") KiB," \
    "picture $(peak_kib taskset -c 0 "$evtdump" -f --svg preview.svg "$file") KiB peak resident"
done
rm -f preview.wav preview.svg preview-audio.json
