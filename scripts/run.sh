#!/usr/bin/env bash
# Builds the release converter and starts it; arguments are passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target logtoevt >/dev/null
exec build/release/logtoevt "$@"
