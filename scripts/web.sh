#!/usr/bin/env bash
# Builds the web page (preset web: the converter in WebAssembly) and serves
# it on http://127.0.0.1:8000/ as plain files, on the loopback address only.
# The page converts in the browser; nothing is uploaded. PORT=N picks
# another port; Ctrl-C stops the server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset web >/dev/null
cmake --build --preset web --target logtoevt_web
port=${PORT:-8000}
echo "web.sh: serving build/web/site on http://127.0.0.1:$port/ (Ctrl-C stops)" >&2
exec python3 -m http.server --bind 127.0.0.1 --directory build/web/site "$port"
