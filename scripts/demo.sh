#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds the updater and runs
# one update of an emulated device: in the window where a display is
# available, on the command line otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cmake --build --preset default -j "$(nproc)" --target kivu-updater-demo
  exec build/default/shell/qt/kivu-updater-demo
fi
cmake --build --preset default -j "$(nproc)" --target kivu-updater-cli
exec build/default/shell/cli/kivu-updater-cli --emulate "$@"
