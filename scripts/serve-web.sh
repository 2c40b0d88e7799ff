#!/usr/bin/env bash
# Builds the web page and serves it on this machine only:
#
#   scripts/serve-web.sh [PORT]        (default 8080)
#
# then open http://127.0.0.1:PORT/?emulate for the emulated device, or the
# address without ?emulate for a real one (the browser asks for MIDI with
# SysEx). The web build needs the native package-tool from build/default
# and Debian's emscripten; the server needs Node.js.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-8080}
case $port in
  ''|*[!0-9]*) echo "serve-web.sh: the port must be a number: $port" >&2; exit 2 ;;
esac
for tool in cmake emcc node; do
  command -v "$tool" >/dev/null || { echo "serve-web.sh: $tool is missing" >&2; exit 1; }
done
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
