#!/usr/bin/env bash
# Builds the web page and serves it on this machine only:
#
#   scripts/serve-web.sh [PORT]        (default 8080)
#
# then open http://127.0.0.1:PORT/?emulate for the emulated device, or the
# address without ?emulate for a real one (the browser asks for MIDI with
# SysEx). It first installs what is missing (scripts/setup.sh and its --web
# part: the build tools, Debian's emscripten, Node.js), then builds the
# native package-tool in build/default and the page.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-8080}
case $port in
  ''|*[!0-9]*) echo "serve-web.sh: the port must be a number: $port" >&2; exit 2 ;;
esac
scripts/setup.sh
scripts/setup.sh --web
jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2

if [ ! -f build/default/CMakeCache.txt ]; then
  cmake --preset default >/dev/null
fi
cmake --build --preset default -j "$jobs" --target package-tool
cmake --preset web >/dev/null
cmake --build --preset web -j "$jobs"

# The server prints the address once it listens; Ctrl-C ends it.
exec node tests/web/server.mjs --root build/web/site --port "$port"
