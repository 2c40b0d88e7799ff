#!/usr/bin/env bash
# Builds the Windows programs and runs their tests under Wine, the windows on
# an X server of the tests' own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-windows.sh
source scripts/wine-session.sh
# The tests' own winmm.dll (the emulated device) in the prefix's system
# directory, used only by the programs enabled here; the rest get Wine's own.
cp build/windows/tests/winmm-device/winmm.dll "$WINEPREFIX/drive_c/windows/system32/winmm.dll"
for program in midi_winmm_device_tests midi_winmm_planted_tests kivu-updater kivu-updater-cli; do
  wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$program.exe\\DllOverrides" \
    /v winmm /d native /f >/dev/null 2>&1
done
ctest --preset windows "$@"
