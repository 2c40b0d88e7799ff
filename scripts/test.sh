#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds the default
# configuration and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"
ctest --preset default
