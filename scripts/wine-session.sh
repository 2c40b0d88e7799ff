# Sourced by the scripts that run our Windows programs: a Wine prefix of the
# tests' own (build/windows/wineprefix), one persistent wineserver, and an X
# server of its own for the windows. Everything stops when the shell exits.
wine_session_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$wine_session_root/build/windows/wineprefix}
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine_session_xvfb=""

wine_session_stop() {
  wineserver -k 2>/dev/null || true
  [ -z "$wine_session_xvfb" ] || kill "$wine_session_xvfb" 2>/dev/null || true
}
trap wine_session_stop EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine: making the prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
  # No window manager on the X server: Wine draws the frames in a desktop
  # of its own. No sound hardware: no audio driver.
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d "" /f >/dev/null 2>&1
  # The dialog's font, where the system has no font of that name: the
  # proportional Japanese Gothic is the nearest to it.
  if fc-list | grep -q IPAPGothic; then
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "MS UI Gothic" /d IPAPGothic /f \
      >/dev/null 2>&1
  fi
  [ ! -f /usr/share/wine/fonts/marlett.ttf ] ||
    cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  wineserver -w
fi

if [ -z "${DISPLAY:-}" ]; then
  exec {wine_session_fd}<> <(:)
  Xvfb -displayfd "$wine_session_fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  wine_session_xvfb=$!
  read -r -t 10 wine_session_display <&"$wine_session_fd"
  exec {wine_session_fd}>&-
  export DISPLAY=:$wine_session_display
fi

# Its service processes must not hold the caller's output open, or every
# test would wait for them.
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot </dev/null >/dev/null 2>&1
