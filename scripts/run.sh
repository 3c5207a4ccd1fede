#!/usr/bin/env bash
# Builds the release converter in the checkout and starts it in the folder
# it was started from, so that file names are the user's; arguments are
# passed on.
set -euo pipefail
checkout="$(cd "$(dirname "$0")/.." && pwd)"
program="$checkout/build/release/logtoevt"
# the first build takes a while: say so, on standard error, away from the dialogue
[ -x "$program" ] || echo "run.sh: building logtoevt in $checkout/build/release (once)..." >&2
(
  cd "$checkout"
  scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release --target logtoevt >/dev/null
)
exec "$program" "$@"
