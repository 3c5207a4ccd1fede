#!/usr/bin/env bash
# Builds the release programs in the checkout (build.sh) and starts the
# converter in the folder it was started from, so that file names are the
# user's; arguments are passed on.
set -euo pipefail
checkout="$(cd "$(dirname "$0")/.." && pwd)"
"$checkout/scripts/build.sh" run.sh
exec "$checkout/build/release/logtoevt" "$@"
