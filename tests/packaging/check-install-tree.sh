#!/bin/sh
# Installs the build into a scratch prefix and checks that everything a
# desktop system expects is there and refers to the right names.
#
#   check-install-tree.sh CMAKE BUILD_DIR SCRATCH_DIR
set -eu
cmake=$1 build=$2 scratch=$3
rm -rf "$scratch"
"$cmake" --install "$build" --prefix "$scratch/usr" >/dev/null
root=$scratch/usr
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for program in kivu-updater kivu-updater-cli kivu-device-emulator; do
  [ -x "$root/bin/$program" ] || fail "no program $root/bin/$program"
  page=$root/share/man/man1/$program.1.gz
  if [ ! -s "$page" ]; then
    fail "no man page $page"
  elif ! gzip -dc "$page" | grep -q "^\.TH $(echo "$program" | tr a-z A-Z) 1 "; then
    fail "$page is not the man page of $program"
  fi
done
[ ! -e "$root/bin/kivu-updater-demo" ] || fail "the demo is installed"
[ ! -e "$root/bin/kivu-render-app-icon" ] || fail "the icon build tool is installed"

# Each PNG icon has the size its folder names (width and height from IHDR).
for size in 16 32 48 256; do
  icon=$root/share/icons/hicolor/${size}x${size}/apps/kivu-updater.png
  if [ ! -s "$icon" ]; then
    fail "no icon $icon"
    continue
  fi
  header=$(od -An -tx1 -j12 -N12 "$icon" | tr -d ' \n')
  expected=49484452$(printf '%08x%08x' "$size" "$size")
  [ "$header" = "$expected" ] || fail "$icon is not a ${size}x${size} PNG ($header)"
done
svg=$root/share/icons/hicolor/scalable/apps/kivu-updater.svg
grep -q '<svg ' "$svg" 2>/dev/null || fail "no scalable icon $svg"

desktop=$root/share/applications/kivu-updater.desktop
if [ -s "$desktop" ]; then
  grep -qx 'Exec=kivu-updater' "$desktop" || fail "$desktop does not start kivu-updater"
  grep -qx 'Icon=kivu-updater' "$desktop" || fail "$desktop does not name the installed icon"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "$desktop does not validate"
  fi
else
  fail "no desktop entry $desktop"
fi

metainfo=$(ls "$root"/share/metainfo/*.metainfo.xml 2>/dev/null || true)
if [ -n "$metainfo" ] && [ "$(echo "$metainfo" | wc -l)" -eq 1 ]; then
  id=$(basename "$metainfo" .metainfo.xml)
  grep -q "<id>$id</id>" "$metainfo" || fail "$metainfo does not carry the id $id"
  grep -q '<launchable type="desktop-id">kivu-updater.desktop</launchable>' "$metainfo" ||
    fail "$metainfo does not launch the installed desktop entry"
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$metainfo" || fail "$metainfo does not validate"
  fi
else
  fail "not one metainfo file under $root/share/metainfo"
fi

[ "$failures" -eq 0 ] || exit 1
echo "install tree complete: $(find "$root" -type f | wc -l) files under $root"
