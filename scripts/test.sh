#!/usr/bin/env bash
# Builds and runs every test: g++ release, clang++ release (both with
# warnings as errors), and the sanitizer build; the web page in a browser;
# then builds the fuzzers and runs each for a bounded time (FUZZ_SECONDS, 60
# by default; 0 skips them). A failure does not stop the run: every preset
# is built and tested, and the last line counts the whole run,
# "N passed, N failed" (", N skipped" when tests were skipped); the exit
# status is 1 when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
passed=0 failed=0 skipped=0
failures=()

# Counts one step that is no CTest test (a build, a fuzzer) as passed or failed.
count_step() {
  if [ "$1" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$2")
  fi
}

# Adds the counts of a CTest run from its JUnit report: tests, failures and
# skipped are attributes of its one <testsuite>.
count_ctest() {
  local report=$1 counts
  counts=$(python3 - "$report" <<'PY'
import sys
import xml.etree.ElementTree as ET
try:
    suite = ET.parse(sys.argv[1]).getroot()
except (OSError, ET.ParseError):
    print("0 1 0")
    sys.exit()
if suite.tag != "testsuite":
    suite = suite.find("testsuite")
tests, failures, skipped = (int(suite.get(k, 0)) for k in ("tests", "failures", "skipped"))
errors = int(suite.get("errors", 0)) if suite.get("errors") else 0
print(tests - failures - skipped - errors, failures + errors, skipped)
PY
)
  read -r p f s <<<"$counts"
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
  [ "$f" -eq 0 ] || failures+=("ctest $2")
}

# Configures, builds and tests one preset.
run_preset() {
  local preset=$1 build_dir=build/$1
  echo "== $preset"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -j "$jobs"; then
    count_step 1 "build $preset"
    return
  fi
  count_step 0 "build $preset"
  local report=$build_dir/ctest-junit.xml
  rm -f "$report"
  ctest --preset "$preset" -j "$jobs" --output-junit "$PWD/$report"
  count_ctest "$report" "$preset"
}

for preset in release clang sanitize; do run_preset "$preset"; done
# The one format of the sources, and the core's lint, on the release build's
# compile commands.
echo "== format"
scripts/check_format.sh build/release
count_step $? "format"
# The web page: the libraries in WebAssembly, tested in headless Chromium
# against the release build's programs.
run_preset web

seconds=${FUZZ_SECONDS:-60}
if [ "$seconds" -gt 0 ]; then
  echo "== fuzz"
  if cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs"; then
    count_step 0 "build fuzz"
    for target in conversion answer preview midi loop; do
      # New inputs go to the build folder; the seeds in fuzz/corpus stay as they are.
      corpus=build/fuzz/corpus/$target
      mkdir -p "$corpus"
      if [ "$target" = conversion ] || [ "$target" = midi ]; then
        # and the starts of generated logs, songs with samples and without
        for seed in 1 2 3 4 5 6; do
          for kind in music random; do build/fuzz/bench/loggen "$kind" 2K "$seed" "$corpus/loggen-$kind-$seed"; done
        done
      fi
      if [ "$target" = loop ]; then
        # and small captures of looping songs (intro, passage, passes, cut, seed), the loop given at the middle
        for shape in "3 8 3 0 1" "0 6 4 2 2" "5 12 3 5 3" "2 20 3 0 4"; do
          { printf '\200\000'; build/fuzz/bench/loggen capture $shape -; } >"$corpus/loggen-capture-${shape// /-}"
        done
      fi
      seeds=fuzz/corpus/$target  # the loop's seeds are all generated
      [ -d "$seeds" ] || seeds=
      log=build/fuzz/fuzz_$target.log
      echo "-- fuzz_$target for ${seconds}s"
      if build/fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix=build/fuzz/ "$corpus" ${seeds:+"$seeds"} >"$log" 2>&1; then
        grep -E '^(Done|stat::(average_exec_per_sec|new_units_added|peak_rss_mb))' "$log"
        count_step 0 "fuzz_$target"
      else
        cat "$log"
        echo "fuzz_$target found a failing input (saved in build/fuzz/)" >&2
        count_step 1 "fuzz_$target"
      fi
    done
  else
    count_step 1 "build fuzz"
  fi
fi

if [ "${#failures[@]}" -gt 0 ]; then
  echo "== failed: ${failures[*]}"
fi
summary="$passed passed, $failed failed"
[ "$skipped" -eq 0 ] || summary+=", $skipped skipped"
echo "$summary"
[ "$failed" -eq 0 ]
