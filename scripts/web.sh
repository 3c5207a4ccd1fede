#!/usr/bin/env bash
# Builds the web page (preset web: the converter in WebAssembly) and serves
# it on http://127.0.0.1:8000/ as plain files, on the loopback address only.
# The page converts in the browser; nothing is uploaded. PORT=N picks
# another port, PORT=0 one that is free (the line "serving" names it);
# Ctrl-C stops the server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset web >/dev/null
cmake --build --preset web --target logtoevt_web
port=${PORT:-8000}
# The port is taken before "serving" is said: one that another program
# holds is a message naming it and PORT=, not a traceback.
exec python3 - "$port" build/web/site <<'SERVE'
import functools
import http.server
import sys

port, site = sys.argv[1], sys.argv[2]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=site)
try:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), handler)
except (ValueError, OverflowError):
    sys.exit(f"web.sh: PORT={port} is not a port number; PORT=8001 scripts/web.sh picks another")
except OSError as error:
    sys.exit(f"web.sh: port {port} on 127.0.0.1 cannot be used ({error.strerror}): another program may "
             f"serve there; PORT={int(port) + 1} scripts/web.sh picks another")
port = server.server_address[1]  # the port taken, which the system chose for PORT=0
print(f"web.sh: serving {site} on http://127.0.0.1:{port}/ (Ctrl-C stops)", file=sys.stderr, flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
SERVE
