#!/usr/bin/env bash
# Builds the Windows programs (build/windows/.../*.exe) with mingw-w64 on a
# Debian 12 machine. The build runs tools made for this machine first: the
# native package-tool generates the embedded firmware package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --windows
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target package-tool kivu-render-app-icon
cmake --preset windows
cmake --build --preset windows -j "$(nproc)"
