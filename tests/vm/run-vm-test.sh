#!/usr/bin/env bash
# Runs our programs through the kernel's real USB-MIDI path: boots Debian's
# kernel under qemu (TCG) with a small initramfs holding busybox, the sound
# and USB gadget modules and the programs given, and reports each step the
# VM ran as PASS, FAIL or SKIP with its time.
#
# usage: run-vm-test.sh --work DIR [--package FILE] [--range OFF:LEN:ADDR]...
#                       [--program PATH]...
#   --program  a program to put into the VM (kivu-updater-cli, kivu-updater,
#              kivu-device-emulator, vm-sysex-check, vm-window-driver.so, the
#              window's driver); steps whose program is not given print SKIP;
#              with kivu-updater the VM also carries Qt's offscreen platform
#   --range    a payload of the package and where a complete update puts it
#              in flash, compared after each update
#   --bench RUNS  also time RUNS whole updates against amidi -s pushing the
#              same host bytes (a benchmark, off unless asked; env VM_BENCH)
#   --bench-flash-us N  the emulated flash's microseconds per written byte in
#              the benchmark (default 0)
#   --slow RATE:BYTES:THEN  the slow device's pace in the slow-device step:
#              RATE bytes/ms for the first BYTES bytes, then THEN bytes/ms
#              (0: no limit); default 5:60000:40
#   --steps a,b,...  run only these steps of the VM (a developer aid; the
#              steps they build on must be named too, e.g. modules,gadget)
#   --browser SITE  also update the device from the web page in SITE (a
#              built site directory) in this machine's Chromium, which the VM
#              runs from this machine's root, shared read-only (off unless
#              asked: a developer aid; env VM_BROWSER)
# env: VM_KERNEL (a version under /lib/modules), VM_TIMEOUT (s, default 840),
#      VM_SMP (guest CPUs, default 1)
# Exit: 0 every step passed or skipped, 1 a step failed or the VM did not
# finish, 77 this machine cannot run qemu (no qemu or kernel, none installable).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
skip_status=77

work=""
package=""
ranges=()
programs=()
bench=${VM_BENCH:-0}
bench_flash_us=0
steps=""
slow=""
browser=${VM_BROWSER:-}
while [ $# -gt 0 ]; do
  case $1 in
    --work)    work=$2; shift 2 ;;
    --package) package=$2; shift 2 ;;
    --range)   ranges+=("$2"); shift 2 ;;
    --program) programs+=("$2"); shift 2 ;;
    --bench)   bench=$2; shift 2 ;;
    --bench-flash-us) bench_flash_us=$2; shift 2 ;;
    --steps)   steps=$2; shift 2 ;;
    --slow)    slow=$2; shift 2 ;;
    --browser) browser=$2; shift 2 ;;
    *) echo "run-vm-test: unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -n "$work" ] || { echo "run-vm-test: --work DIR is required" >&2; exit 2; }
case $steps in
  *[!a-z0-9,-]*) echo "run-vm-test: --steps takes step names separated by commas: $steps" >&2; exit 2 ;;
esac
case $slow in
  ''|[0-9]*:[0-9]*:[0-9]*) ;;
  *) echo "run-vm-test: --slow takes RATE:BYTES:THEN: $slow" >&2; exit 2 ;;
esac
case $slow in
  *[!0-9:]*) echo "run-vm-test: --slow takes RATE:BYTES:THEN: $slow" >&2; exit 2 ;;
esac
if [ -n "$browser" ]; then
  [ -f "$browser/index.html" ] || { echo "run-vm-test: --browser takes a built site folder (no index.html in $browser)" >&2; exit 2; }
  browser=$(cd "$browser" && pwd)
  # The guest gets it on the kernel's command line, split at spaces.
  case "$browser$here" in *[[:space:]]*) echo "run-vm-test: --browser: the site and this script need paths without spaces" >&2; exit 2 ;; esac
  [ -d "$here/../web/node_modules/puppeteer-core" ] ||
    { echo "run-vm-test: --browser needs tests/web's node modules (npm ci --ignore-scripts in tests/web)" >&2; exit 2; }
fi
for number in "$bench" "$bench_flash_us"; do
  case $number in
    ''|*[!0-9]*) echo "run-vm-test: --bench and --bench-flash-us take a whole number: $number" >&2; exit 2 ;;
  esac
done

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# What the VM is made of; installed only when missing.
packages=(linux-image-amd64 qemu-system-x86 busybox-static kmod cpio alsa-utils)

install_missing() {
  local missing=() p sudo=""
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "run-vm-test: need root or sudo to install: ${missing[*]}"; return 1; }
    sudo="sudo -n"
  fi
  echo "run-vm-test: installing ${missing[*]}"
  $sudo apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The newest kernel that has both its image and its modules here.
pick_kernel() {
  local v
  for v in ${VM_KERNEL:-$(ls /lib/modules 2>/dev/null | sort -rV)}; do
    if [ -r "/boot/vmlinuz-$v" ] && [ -d "/lib/modules/$v" ]; then echo "$v"; return; fi
  done
}

install_missing || echo "run-vm-test: could not install what the VM needs"
kernel=$(pick_kernel)
if ! command -v qemu-system-x86_64 >/dev/null || [ -z "$kernel" ]; then
  echo "run-vm-test: SKIP: this machine cannot run the VM:" \
       "$(command -v qemu-system-x86_64 >/dev/null || echo 'no qemu-system-x86_64;')" \
       "$([ -n "$kernel" ] || echo 'no readable /boot/vmlinuz-* with modules in /lib/modules;')" \
       "install qemu-system-x86 and linux-image-amd64"
  exit "$skip_status"
fi
for tool in busybox cpio depmod modprobe; do
  command -v "$tool" >/dev/null || { echo "run-vm-test: FAIL: $tool is missing"; exit 1; }
done
for p in "${programs[@]}" ${package:+"$package"}; do
  [ -f "$p" ] || { echo "run-vm-test: FAIL: $p is not there (not built?)"; exit 1; }
done

mkdir -p "$work"
initrd=$work/initramfs.cpio.gz
log=$work/console.log
start=$(now)
if ! "$here/build-initramfs.sh" --kernel "$kernel" --out "$initrd" --root "$work/root" \
       ${package:+--package "$package"} "${ranges[@]/#/--range=}" "${programs[@]/#/--program=}"; then
  echo "run-vm-test: FAIL: the initramfs could not be built"
  exit 1
fi
echo "run-vm-test: initramfs built in $(elapsed "$start") s"

# The browser step runs this machine's Chromium and Node.js from its root,
# shared read-only, and needs more memory than the rest.
memory=1024
share=()
if [ -n "$browser" ]; then
  memory=3072
  share=(-virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap")
fi

# TCG only: KVM on these machines cannot boot a stock kernel, and an
# accelerator that is there but broken would hang instead of failing.
boot=$(now)
status_file=$work/steps.txt
: >"$status_file"
seen_init=""
finished=""
while IFS= read -r line; do
  line=${line%$'\r'}
  printf '%s\n' "$line" >>"$log"
  case $line in
    *"vmtest: init started"*)
      seen_init=$(elapsed "$boot")
      echo "run-vm-test: kernel booted, /init running after $seen_init s" ;;
    *"VMSTEP "*)
      echo "VMSTEP ${line#*VMSTEP }"
      printf '%s\n' "${line#*VMSTEP }" >>"$status_file" ;;
    *"BENCH run "*)
      echo "${line#*BENCH }" ;;
    *"VMTEST END"*)
      finished=1
      echo "$line" ;;
    *) printf '  | %s\n' "$line" ;;
  esac
done < <(: >"$log"; timeout "${VM_TIMEOUT:-840}" qemu-system-x86_64 \
           -accel tcg -cpu max -m "$memory" -smp "${VM_SMP:-1}" "${share[@]}" \
           -kernel "/boot/vmlinuz-$kernel" -initrd "$initrd" \
           -append "console=ttyS0 quiet panic=-1 vmtest.bench=$bench vmtest.bench_flash_us=$bench_flash_us${steps:+ vmtest.steps=$steps}${slow:+ vmtest.slow=$slow}${browser:+ vmtest.browser=$browser vmtest.browser_script=$here/../web/update-real-device.mjs}" \
           -nographic -no-reboot -nic none </dev/null 2>&1; echo "qemu exit status $?")
total=$(elapsed "$boot")

echo
echo "== VM test summary (kernel $kernel, TCG, ${VM_SMP:-1} CPU)"
printf '%-14s %-5s %8s  %s\n' step result time note
printf '%-14s %-5s %8s  %s\n' boot "$([ -n "$seen_init" ] && echo PASS || echo FAIL)" "${seen_init:-?}s" "qemu start to /init"
failed=0
[ -n "$seen_init" ] || failed=1
while read -r name result seconds note; do
  printf '%-14s %-5s %8s  %s\n' "$name" "$result" "$seconds" "$note"
  [ "$result" = FAIL ] && failed=1
done <"$status_file"
if [ -z "$finished" ]; then
  echo "run-vm-test: FAIL: the VM did not finish its steps (timeout or crash); console log: $log"
  failed=1
fi
echo "run-vm-test: whole run $(elapsed "$start") s, VM $total s; console log: $log"
[ "$failed" -eq 0 ] && echo "run-vm-test: PASS" || echo "run-vm-test: FAIL"
exit "$failed"
