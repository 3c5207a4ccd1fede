#!/usr/bin/env bash
# Builds and runs every test: g++ release, clang++ release (both with
# warnings as errors), and the sanitizer build.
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
