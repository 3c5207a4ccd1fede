#!/usr/bin/env bash
# Builds the release programs, logtoevt and evtdump, in the checkout, for
# run.sh and evtdump.sh, whose name its messages bear (the first argument).
# Only when it builds does it say so, and where the programs are, on
# standard error, away from the dialogue and the listings.
set -euo pipefail
name="${1:-build.sh}"
checkout="$(cd "$(dirname "$0")/.." && pwd)"
folder="$checkout/build/release"
programs=("$folder/logtoevt" "$folder/tools/evtdump")

# what each program is now: a rebuilt one is a new file
stamps() { stat -c '%i %y' "${programs[@]}" 2>/dev/null || true; }

before="$(stamps)"
for program in "${programs[@]}"; do
  # the first build takes a while: say so
  [ -x "$program" ] || { echo "$name: building logtoevt and evtdump in $folder (once)..." >&2; break; }
done
(
  cd "$checkout"
  scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release --target logtoevt evtdump >/dev/null
)
if [ "$(stamps)" != "$before" ]; then
  echo "$name: built ${programs[0]}" >&2
  echo "$name: built ${programs[1]}" >&2
fi
