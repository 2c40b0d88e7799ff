#!/usr/bin/env bash
# Builds the Windows programs and runs their tests under Wine, the windows on
# an X server of the tests' own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-windows.sh
source scripts/wine-session.sh
ctest --preset windows "$@"
