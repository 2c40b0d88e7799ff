#!/usr/bin/env bash
# Builds the test VM's initramfs: busybox, the kernel modules of the sound
# and USB gadget path with their dependencies, the guest scripts, and the
# programs given with the shared libraries they load.
#
# usage: build-initramfs.sh --kernel VERSION --out FILE --root DIR
#          [--package FILE] [--range=OFF:LEN:ADDR]... [--program=PATH]...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

kernel="" out="" root="" package=""
ranges=() programs=()
while [ $# -gt 0 ]; do
  case $1 in
    --kernel)    kernel=$2; shift 2 ;;
    --out)       out=$2; shift 2 ;;
    --root)      root=$2; shift 2 ;;
    --package)   package=$2; shift 2 ;;
    --range=*)   ranges+=("${1#--range=}"); shift ;;
    --program=*) programs+=("${1#--program=}"); shift ;;
    *) echo "build-initramfs: unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -n "$kernel" ] && [ -n "$out" ] && [ -n "$root" ] || { echo "build-initramfs: --kernel, --out and --root are required" >&2; exit 2; }

# The modules the guest loads; modprobe finds what they depend on.
modules="snd-hrtimer snd-seq snd-seq-dummy snd-seq-midi snd-usb-audio dummy_hcd libcomposite usb_f_midi configfs gadgetfs"
# The browser step's read-only share of the host's root.
modules="$modules virtio_pci 9pnet_virtio 9p"

rm -rf "$root"
mkdir -p "$root"/{bin,sbin,dev,proc,sys,tmp,run,etc,usr/share/alsa,lib/vmtest,lib/modules/"$kernel"}

# busybox is the guest's shell and tools; the kernel asks /sbin/modprobe for
# modules it wants on its own.
cp "$(command -v busybox)" "$root/bin/busybox"
for applet in $("$root/bin/busybox" --list); do
  [ "$applet" = busybox ] || ln -sf busybox "$root/bin/$applet"
done
ln -sf ../bin/busybox "$root/sbin/modprobe"

# Modules with their dependencies, uncompressed: busybox cannot load
# compressed ones.
for m in $modules; do modprobe -S "$kernel" --show-depends "$m"; done |
  awk '$1 == "insmod" { print $2 }' | sort -u |
  while read -r file; do
    rel=${file#/lib/modules/$kernel/}
    rel=${rel%.xz}; rel=${rel%.zst}; rel=${rel%.gz}
    mkdir -p "$(dirname "$root/lib/modules/$kernel/$rel")"
    case $file in
      *.xz)  xz -dc "$file" ;;
      *.zst) zstd -qdc "$file" ;;
      *.gz)  gzip -dc "$file" ;;
      *)     cat "$file" ;;
    esac >"$root/lib/modules/$kernel/$rel"
  done
cp /lib/modules/"$kernel"/modules.{order,builtin,builtin.modinfo} "$root/lib/modules/$kernel/"
depmod -b "$root" "$kernel"

# Our programs and alsa-utils' tools (amidi and aseqdump also hold the
# device in the steps that need another program on it), each with the
# shared libraries and loader it needs.
binaries=()
for p in "${programs[@]}"; do
  cp "$p" "$root/bin/"
  binaries+=("$root/bin/$(basename "$p")")
done
for tool in aconnect amidi aseqdump; do
  if command -v "$tool" >/dev/null; then
    cp "$(command -v "$tool")" "$root/bin/"
    binaries+=("$root/bin/$tool")
  fi
done
# The window runs on Qt's offscreen platform: its plugin where Qt looks for
# it, and fontconfig with one font family, enough to lay out the window.
if [ -x "$root/bin/kivu-updater" ]; then
  qt_plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
  mkdir -p "$root$qt_plugins/platforms"
  cp "$qt_plugins/platforms/libqoffscreen.so" "$root$qt_plugins/platforms/"
  binaries+=("$root$qt_plugins/platforms/libqoffscreen.so")
  mkdir -p "$root/etc"
  cp -rL /etc/fonts "$root/etc/"
  for font in "$(fc-match -f '%{file}' sans 2>/dev/null)" "$(fc-match -f '%{file}' sans:bold 2>/dev/null)"; do
    [ -f "$font" ] || continue
    mkdir -p "$root$(dirname "$font")"
    cp "$font" "$root$font"
  done
fi
for b in "${binaries[@]}"; do
  for lib in $(ldd "$b" | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
done
# alsa-lib reads its configuration when it opens the sequencer.
cp /usr/share/alsa/alsa.conf "$root/usr/share/alsa/"

if [ -n "$package" ]; then
  cp "$package" "$root/lib/vmtest/firmware-package.bin"
fi
printf '%s\n' "${ranges[@]}" >"$root/lib/vmtest/ranges"

install -m 755 "$here/guest/init" "$root/init"
install -m 755 "$here/guest/gadget.sh" "$here/guest/steps.sh" "$root/lib/vmtest/"

(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$out"
echo "build-initramfs: $out: $(du -h "$out" | cut -f1), $(find "$root" -name '*.ko' | wc -l) modules," \
     "programs: $(for p in "${programs[@]}"; do basename "$p"; done | tr '\n' ' ')"
