#!/usr/bin/env bash
# Holds the house to its one format and to the core's lint: every C++ file
# as .clang-format writes it (which also keeps lines within 120 columns),
# and the core's own units free of .clang-tidy's warnings. The lint reads
# the compile commands of a configured build folder (the first argument,
# build/release by default).
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build/release}
status=0

mapfile -t sources < <(find include src tools testing bench fuzz tests/consumer \
  \( -name '*.cpp' -o -name '*.h' \) -type f | sort)
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "check_format: files differ from .clang-format; run: clang-format -i FILE..." >&2
  status=1
fi

# The core: the folders of the conversion library (see docs/layout.md).
mapfile -t core < <(find src/state src/base src/log src/evaluator src/stream src/conversion \
  -name '*.cpp' ! -name '*_test.cpp' -type f | sort)
if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "check_format: no $build_dir/compile_commands.json: configure that build first" >&2
  status=1
elif ! clang-tidy -p "$build_dir" --quiet --warnings-as-errors='*' "${core[@]}" 2>/dev/null; then
  echo "check_format: clang-tidy warns on the core (above)" >&2
  status=1
fi
exit $status
