#!/bin/sh
# Takes docs/screenshot.png: the demonstration window in the middle of an
# update, on a virtual X display.
#
#   scripts/screenshot.sh [BUILD_DIR] [SECONDS_INTO_THE_UPDATE]
#
# Needs (Debian): xvfb xdotool imagemagick; twm for a title bar (optional).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
wait_seconds=${2:-16}
demo=$build/shell/qt/kivu-updater-demo
out=$root/docs/screenshot.png

for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$demo" ] || { echo "screenshot.sh: no demo at $demo (build it first)" >&2; exit 1; }

# A display number nobody uses.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
export DISPLAY=:$display

pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

Xvfb "$DISPLAY" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
pids="$!"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

if command -v twm >/dev/null; then
  twm >/dev/null 2>&1 &
  pids="$! $pids"
fi

# A private runtime directory, so the demo takes slot 1 whatever else runs.
runtime=$(mktemp -d)
chmod 700 "$runtime"
XDG_RUNTIME_DIR=$runtime "$demo" >/dev/null 2>&1 &
pids="$! $pids"

window=$(xdotool search --sync --name "KIVU RX-14 Tandem System" | head -n 1)
sleep 1
# Enter presses the default button, Execute; the pointer gives the focus.
xdotool mousemove --window "$window" 40 40 sleep 0.3 key Return
sleep "$wait_seconds"

# The window with the frame the window manager gave it.
import -frame -window "$window" "$out"
rm -rf "$runtime"
echo "screenshot.sh: wrote $out"
