#!/usr/bin/env bash
# Builds and runs every test: g++ release, clang++ release (both with
# warnings as errors), and the sanitizer build; the web page in a browser;
# then builds the fuzzers and runs each for a bounded time (FUZZ_SECONDS, 60
# by default; 0 skips them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

for preset in release clang sanitize; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# The web page: the libraries in WebAssembly, tested in headless Chromium
# against the release build's programs.
echo "== web"
cmake --preset web >/dev/null
cmake --build --preset web -j "$jobs"
ctest --preset web

seconds=${FUZZ_SECONDS:-60}
if [ "$seconds" -gt 0 ]; then
  echo "== fuzz"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  for target in conversion answer preview midi; do
    # New inputs go to the build folder; the seeds in fuzz/corpus stay as they are.
    corpus=build/fuzz/corpus/$target
    mkdir -p "$corpus"
    if [ "$target" = conversion ] || [ "$target" = midi ]; then
      # and the starts of generated logs, songs with samples and without
      for seed in 1 2 3 4 5 6; do
        for kind in music random; do build/fuzz/bench/loggen "$kind" 2K "$seed" "$corpus/loggen-$kind-$seed"; done
      done
    fi
    log=build/fuzz/fuzz_$target.log
    echo "-- fuzz_$target for ${seconds}s"
    if ! build/fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix=build/fuzz/ "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
      cat "$log"
      echo "fuzz_$target found a failing input (saved in build/fuzz/)" >&2
      exit 1
    fi
    grep -E '^(Done|stat::(average_exec_per_sec|new_units_added|peak_rss_mb))' "$log"
  done
fi
