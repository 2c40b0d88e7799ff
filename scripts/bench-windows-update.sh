#!/usr/bin/env bash
# Times whole updates by kivu-updater-cli.exe under Wine through the tests'
# own winmm.dll, the link at the built-in USB-MIDI driver's rate and no flash
# time, against the floor: the link time of every byte both ways, the run's
# fixed pauses (500 ms before the transfer, 2,000 ms after FinishUpdate), the
# emulated device's 2 s before it restarts and the 5 s the program waits
# after the device change. Run scripts/build-windows.sh first.
#   scripts/bench-windows-update.sh [RUNS]        (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
rate=75000
pauses_s=9.5  # 0.5 + 2.0 + 2.0 + 5.0
cli=build/windows/shell/cli/kivu-updater-cli.exe
dll=build/windows/tests/winmm-device/winmm.dll
[ -f "$cli" ] && [ -f "$dll" ] || { echo "build the Windows preset first" >&2; exit 2; }
source scripts/wine-session.sh
cp "$dll" "$WINEPREFIX/drive_c/windows/system32/winmm.dll"
wine reg add 'HKCU\Software\Wine\AppDefaults\kivu-updater-cli.exe\DllOverrides' \
  /v winmm /d native /f >/dev/null 2>&1
counts=$(mktemp)
trap 'rm -f "$counts"; wine_session_stop' EXIT
export KIVU_TEST_DEVICE_LINK_RATE=$rate KIVU_TEST_DEVICE_COUNTS_OUT="Z:$counts"
for run in $(seq "$runs"); do
  start=$(date +%s.%N)
  wine "$cli" >/dev/null 2>&1 || { echo "run $run: the update failed" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v r="$rate" -v p="$pauses_s" -v n="$run" '
    $1 == "host-to-device" { out = $2 } $1 == "device-to-host" { in_ = $2 }
    END { wall = e - s; floor = (out + in_) / r + p;
          printf "run %d: wall %.2f s, floor %.2f s (%d + %d bytes), ratio %.3f\n",
                 n, wall, floor, out, in_, wall / floor }' "$counts"
done
