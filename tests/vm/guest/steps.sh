# The steps of the VM test, sourced by /init (busybox sh). Each step is a
# function that returns 0 (passed), 1 (failed) or 77 (skipped: a program it
# needs is not in this build); run_step prints one line for it:
#   VMSTEP <name> PASS|FAIL|SKIP <seconds>s <note>

product="KIVU RX Tandem Series"
gadget=/lib/vmtest/gadget.sh
package=/lib/vmtest/firmware-package.bin
# yes: kivu-updater-cli reaches the system's MIDI ports; no: this build only
# has --emulate; broken: its --list failed.
cli_alsa=unknown

up() { cut -d' ' -f1 /proc/uptime; }
since() { awk -v a="$1" -v b="$(up)" 'BEGIN { printf "%.1f", b - a }'; }
# The same to the hundredth, as fine as /proc/uptime counts.
since_cs() { awk -v a="$1" -v b="$(up)" 'BEGIN { printf "%.2f", b - a }'; }
have() { [ -x "/bin/$1" ]; }
note() { echo "$*" >/tmp/step-note; }
skip() { note "$*"; return 77; }
fail() { note "$*"; echo "step failed: $*"; return 1; }
show() { [ -f "$1" ] && sed -e "s|^|  $(basename "$1"): |" "$1" | tail -n "${2:-25}"; }

# Steps chosen on the kernel command line (vmtest.steps=a,b,...); all when
# none are. The steps a chosen one builds on must be chosen too.
chosen_steps=$(tr ' ' '\n' </proc/cmdline | sed -n 's/^vmtest\.steps=//p')

run_step() {
    local name=$1 t0 rc result
    rm -f /tmp/step-note
    case ",${chosen_steps:-$name}," in
        *",$name,"*) ;;
        *) echo "VMSTEP $name SKIP 0.0s not chosen"; return ;;
    esac
    echo "===== $name"
    t0=$(up)
    "$2"
    rc=$?
    case $rc in
        0) result=PASS ;;
        77) result=SKIP ;;
        *) result=FAIL; echo "--- kernel messages"; dmesg | tail -n 15 ;;
    esac
    echo "VMSTEP $name $result $(since "$t0")s $(cat /tmp/step-note 2>/dev/null)"
}

# How many sequencer clients carry the product's name.
device_clients() { grep -c "\"$product\"" /proc/asound/seq/clients 2>/dev/null; }

# Waits until there are exactly $1 such clients, at most $2 seconds.
wait_for_devices() {
    local t0 n
    t0=$(up)
    while [ "$(device_clients)" != "$1" ]; do
        if awk -v t="$(since "$t0")" -v m="$2" 'BEGIN { exit !(t >= m) }'; then
            echo "  $(device_clients) device clients after $2 s, wanted $1"
            cat /proc/asound/seq/clients
            return 1
        fi
        sleep 0.1
    done
    echo "  $1 device client(s) after $(since "$t0") s"
}

# Waits up to $2 seconds for process $1 to end; its status is in $ended.
wait_for_end() {
    local t0
    t0=$(up)
    while kill -0 "$1" 2>/dev/null; do
        if awk -v t="$(since "$t0")" -v m="$2" 'BEGIN { exit !(t >= m) }'; then
            return 1
        fi
        sleep 0.1
    done
    wait "$1"
    ended=$?
}

# The update steps need the device program and a command line that reaches
# the system's ports.
needs_update_programs() {
    have kivu-device-emulator || { skip "missing program: kivu-device-emulator"; return; }
    have kivu-updater-cli || { skip "missing program: kivu-updater-cli"; return; }
    case $cli_alsa in
        yes) ;;
        no) skip "kivu-updater-cli has no system MIDI backend yet (only --emulate)"; return ;;
        *) fail "kivu-updater-cli --list did not work"; return ;;
    esac
    [ -f "$package" ] || fail "no firmware package in the VM"
}

# start_emulator GADGET FLASH_FILE [OPTION]...: the device's firmware on the
# gadget's raw MIDI device, starting in normal mode; its restart unplugs the
# gadget and plugs it in again.
start_emulator() {
    local device mode name=$1 flash=$2
    shift 2
    device=$($gadget device "$name") || { fail "no raw MIDI device for gadget $name"; return; }
    rm -f "$flash"
    # Normal mode unless the caller asks for update mode.
    mode=--normal-mode
    case " $* " in *" --update-mode "*) mode="" ;; esac
    kivu-device-emulator --rawmidi "$device" $mode \
        --restart-command "$gadget rebind $name" --flash-out "$flash" "$@" \
        >"/tmp/emulator-$name.log" 2>&1 &
    echo $! >"/tmp/emulator-$name.pid"
    echo "  kivu-device-emulator on $device (gadget $name), pid $!"
    # f_midi drops what the host sends before the device end first reads:
    # the host starts once the emulator serves.
    wait_for_log "/tmp/emulator-$name.log" "serving" 10 ||
        { show "/tmp/emulator-$name.log"; fail "kivu-device-emulator ($name) did not start serving"; return; }
}

# Waits up to $3 seconds for file $1 to hold text $2.
wait_for_log() {
    local t0
    t0=$(up)
    until grep -q -F "$2" "$1" 2>/dev/null; do
        awk -v t="$(since "$t0")" -v m="$3" 'BEGIN { exit !(t < m) }' || return 1
        sleep 0.05
    done
}

# Ends the emulator of gadget $1 (it writes its flash on the way out).
stop_emulator() {
    local pid
    pid=$(cat "/tmp/emulator-$1.pid")
    kill -TERM "$pid" 2>/dev/null
    if ! wait_for_end "$pid" 10; then
        kill -KILL "$pid"
        show "/tmp/emulator-$1.log"
        fail "kivu-device-emulator ($1) did not end within 10 s of SIGTERM"
        return
    fi
    echo "  kivu-device-emulator ($1) ended with status $ended"
}

# The flash image $1 holds the package's payloads where an update puts them.
compare_flash() {
    local range offset length address bad=0
    [ -s "$1" ] || { fail "no flash image written to $1"; return; }
    while IFS=: read -r offset length address; do
        [ -n "$offset" ] || continue
        if cmp -s -n "$length" "$package" "$1" "$((offset))" "$((address))"; then
            echo "  flash at $address: $length bytes equal the package's from offset $offset"
        else
            echo "  flash at $address differs from the package's $length bytes at offset $offset"
            bad=1
        fi
    done </lib/vmtest/ranges
    [ "$bad" -eq 0 ] || fail "flash image $1 differs from the package"
}

# One whole update by kivu-updater-cli, ports chosen by name; $1 names its
# files. Status in $cli_status.
run_update() {
    timeout "${2:-180}" kivu-updater-cli --trace "/tmp/$1.trace" >"/tmp/$1.out" 2>&1
    cli_status=$?
    show "/tmp/$1.out" 12
}

# WriteBlock messages in a trace: the only long host lines.
written_blocks() { awk '$2 == ">" && length($0) > 3000' "$1" 2>/dev/null | wc -l; }

step_modules() {
    local m
    # snd-hrtimer is the sequencer's default timer; snd-seq-dummy gives the
    # usual Midi Through client; num=2 gives two device controllers.
    for m in snd-hrtimer snd-seq snd-seq-dummy snd-seq-midi snd-usb-audio configfs libcomposite usb_f_midi; do
        modprobe "$m" || { fail "modprobe $m"; return; }
    done
    modprobe dummy_hcd num=2 || { fail "modprobe dummy_hcd num=2"; return; }
    mount -t configfs none /sys/kernel/config || { fail "mount configfs"; return; }
    [ -c /dev/snd/seq ] || { fail "no /dev/snd/seq"; return; }
    echo "  device controllers: $(ls /sys/class/udc | tr '\n' ' ')"
}

step_gadget() {
    local device
    $gadget make kivu1 dummy_udc.0 8 || { fail "cannot make the gadget"; return; }
    wait_for_devices 1 20 || { fail "no sequencer client \"$product\" appeared"; return; }
    device=$($gadget device kivu1) || { fail "no raw MIDI device of the gadget's end"; return; }
    [ -c "$device" ] || { fail "$device is not a character device"; return; }
    echo "  firmware end: $device"
    [ -x /bin/aconnect ] && aconnect -l
    note "device end $device"
}

# The command line and its libraries run in the VM at all.
step_cli_runs() {
    have kivu-updater-cli || { skip "missing program: kivu-updater-cli"; return; }
    kivu-updater-cli --emulate --list >/tmp/cli-emulate-list.out 2>&1
    local rc=$?
    show /tmp/cli-emulate-list.out
    [ "$rc" -eq 0 ] || { fail "kivu-updater-cli --emulate --list: exit $rc"; return; }
    grep -q "ports:" /tmp/cli-emulate-list.out || fail "kivu-updater-cli --emulate --list printed no port list"
}

# The device's ports in the command line's list of the system's ports.
step_cli_list() {
    have kivu-updater-cli || { cli_alsa=no; skip "missing program: kivu-updater-cli"; return; }
    kivu-updater-cli --list >/tmp/cli-list.out 2>/tmp/cli-list.err
    local rc=$?
    show /tmp/cli-list.out
    show /tmp/cli-list.err
    if [ "$rc" -eq 2 ] && grep -q -- "--emulate" /tmp/cli-list.err; then
        cli_alsa=no
        skip "kivu-updater-cli has no system MIDI backend yet (only --emulate)"
        return
    fi
    cli_alsa=broken
    [ "$rc" -eq 0 ] || { fail "kivu-updater-cli --list: exit $rc"; return; }
    [ "$(grep -c -F "$product" /tmp/cli-list.out)" -ge 2 ] ||
        { fail "the device is not in both port lists"; return; }
    cli_alsa=yes
}

# SysEx both ways through the USB-MIDI path, with no protocol on top.
step_sysex() {
    have vm-sysex-check || { skip "missing program: vm-sysex-check"; return; }
    local device rc
    device=$($gadget device kivu1) || { fail "no raw MIDI device of the gadget's end"; return; }
    # The device end writes 256 bytes at a time, 250 us apart (at most about
    # 1 MB/s, a full-speed USB device's rate): unpaced, the host's sequencer
    # loses whole messages after the USB driver received every byte.
    timeout 150 vm-sysex-check --device "$device" --name "$product" --count 200 \
        --device-pause-us 250
    rc=$?
    if [ "$rc" -ne 0 ]; then
        fail "vm-sysex-check: exit $rc"
        grep -H . /proc/asound/card*/midi0
        return 1
    fi
}

# Our ALSA backend against the real sequencer: port names with clients the
# test makes itself, input joining and bounded output through the gadget.
step_alsa_backend() {
    have vm-alsa-backend-tests || { skip "missing program: vm-alsa-backend-tests"; return; }
    local device rc
    device=$($gadget device kivu1) || { fail "no raw MIDI device of the gadget's end"; return; }
    timeout 360 vm-alsa-backend-tests --gtest_color=no --device "$device" --name "$product" \
        >/tmp/alsa-backend.out 2>&1
    rc=$?
    # The verdicts and the measured lines; the whole output on failure.
    grep -E '^\[ *(OK|FAILED|SKIPPED|PASSED) *\]|^  [0-9]+ ' /tmp/alsa-backend.out
    if [ "$rc" -ne 0 ]; then
        cat /tmp/alsa-backend.out
        fail "vm-alsa-backend-tests: exit $rc"
        return
    fi
    note "$(grep -E '^\[ *PASSED *\]' /tmp/alsa-backend.out | sed 's/^\[ *PASSED *\] *//')"
}

# A whole update: the device asks for its restart, goes, comes back in
# update mode and takes the embedded package.
step_update() {
    needs_update_programs || return
    start_emulator kivu1 /tmp/flash-update.bin || return
    run_update update
    stop_emulator kivu1 || return
    [ "$cli_status" -eq 0 ] || { show /tmp/emulator-kivu1.log; show /tmp/update.trace 8; cat /proc/asound/cards; cat /proc/asound/seq/clients; grep -H . /proc/asound/card*/midi0 2>/dev/null | head -60; fail "kivu-updater-cli: exit $cli_status"; return; }
    compare_flash /tmp/flash-update.bin
}

# Unplugged in the middle of the write: an error ending, in time, no crash;
# plugged in again, the next run completes. The device end unplugs itself
# the moment the 20th block arrives (its detach fault runs the unbind), so
# the unplug lands in the write however fast this machine runs the VM.
step_unplug() {
    needs_update_programs || return
    local cli t0 status
    start_emulator kivu1 /tmp/flash-unplug.bin --update-mode --faults write#20:detach=0 \
        --detach-command "$gadget unbind kivu1" || return
    kivu-updater-cli --trace /tmp/unplug.trace >/tmp/unplug.out 2>&1 &
    cli=$!
    if ! wait_for_log "/tmp/emulator-kivu1.log" "detached" 120; then
        kill -KILL "$cli" 2>/dev/null
        show /tmp/unplug.out
        show /tmp/emulator-kivu1.log
        stop_emulator kivu1
        fail "the device end never unplugged itself at block 20"
        return
    fi
    t0=$(up)
    echo "  unplugged when block $(written_blocks /tmp/unplug.trace) arrived"
    if ! wait_for_end "$cli" 60; then
        kill -KILL "$cli"
        show /tmp/unplug.out
        stop_emulator kivu1
        plug_in_again kivu1
        fail "kivu-updater-cli still running 60 s after the unplug"
        return
    fi
    status=$ended  # stop_emulator waits too, and sets $ended
    echo "  kivu-updater-cli ended $(since "$t0") s after the unplug with status $status"
    show /tmp/unplug.out 8
    stop_emulator kivu1
    plug_in_again kivu1 || return
    [ "$status" -eq 1 ] || { fail "exit $status after the unplug, wanted 1 (an error)"; return; }

    start_emulator kivu1 /tmp/flash-replug.bin || return
    run_update replug
    stop_emulator kivu1 || return
    [ "$cli_status" -eq 0 ] || { fail "the run after plugging in again: exit $cli_status"; return; }
    compare_flash /tmp/flash-replug.bin
}

# The web page in this machine's Chromium, through the browser's own Web MIDI,
# which on Linux goes through the ALSA sequencer to the USB device; the
# device starts in update mode. Only when asked for (a developer aid, not
# a pass/fail gate of CI): the VM then shares the host's root read-only, and
# Chromium, Node.js and udevd run from it with the VM's /dev, /proc, /sys,
# /tmp and /run.
step_browser() {
    local site script host=/host d rc
    site=$(cmdline_value browser)
    [ -n "$site" ] || { skip "not asked for (run-vm-test.sh --browser SITE)"; return; }
    script=$(cmdline_value browser_script)
    have kivu-device-emulator || { skip "missing program: kivu-device-emulator"; return; }
    if [ ! -d "$host/usr" ]; then
        modprobe -a virtio_pci 9pnet_virtio 9p || { fail "cannot load the 9p modules"; return; }
        mkdir -p "$host"
        mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144 hostroot "$host" ||
            { fail "cannot mount the host's root"; return; }
        mkdir -p /dev/shm
        mount -t tmpfs tmpfs /dev/shm
        for d in dev dev/shm proc sys tmp run; do
            mount --bind "/$d" "$host/$d" || { fail "cannot bind /$d into the host's root"; return; }
        done
    fi
    # The page's server and the browser talk over loopback.
    ip link set lo up || { fail "cannot bring up loopback"; return; }
    # Chromium lists a sound card's ports only once udev knows the card.
    # udevadm refuses to act in a chroot unless told to.
    export SYSTEMD_IGNORE_CHROOT=1
    chroot "$host" /lib/systemd/systemd-udevd --daemon || { fail "cannot start the host's udevd"; return; }
    chroot "$host" udevadm trigger --action=add --subsystem-match=sound
    chroot "$host" udevadm settle --timeout=60
    start_emulator kivu1 /tmp/flash-browser.bin --update-mode || { chroot "$host" udevadm control --exit; return; }
    # The USB audio driver names the device's sequencer port "<card> MIDI 1",
    # which is what the browser shows.
    chroot "$host" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp XDG_RUNTIME_DIR=/run/user/0 \
        KIVU_WEB_SITE="$site" node "$script" --timeout 900 --port "$product MIDI 1" >/tmp/browser.out 2>&1
    rc=$?
    cat /tmp/browser.out
    chroot "$host" udevadm control --exit
    stop_emulator kivu1 || return
    if [ "$rc" -ne 0 ]; then
        show /tmp/emulator-kivu1.log
        local why
        why=$(grep -o 'the page showed the error "[^"]*"' /tmp/browser.out | tail -n 1)
        [ -n "$why" ] || why=$(grep -o 'FAILED: .*' /tmp/browser.out | tail -n 1 | cut -c 1-160)
        fail "the page's update: exit $rc, $why at \"$(grep -o 'Data transmit  [0-9]* / [0-9]*' /tmp/browser.out | tail -n 1)\"; the kernel logged $(dmesg | grep -c 'seq_midi: MIDI output buffer overrun') sequencer output overruns"
        return
    fi
    compare_flash /tmp/flash-browser.bin || return
    note "$(grep -o '"Version update completed." [0-9.]* s after the click' /tmp/browser.out)"
}

# Binds gadget $1 again if it is unbound, so that a failed step leaves the
# device for the next.
plug_in_again() {
    $gadget bind "$1"
    wait_for_devices 1 20 || { fail "the device did not come back"; return 1; }
}

# Two devices of one name: the second's ports carry " (2)"; slot 1 updates
# the first while slot 2 updates the second.
step_two_devices() {
    needs_update_programs || return
    local first second
    if [ -e /sys/class/udc/dummy_udc.1 ]; then
        $gadget make kivu2 dummy_udc.1 9 || { fail "cannot make the second gadget"; return; }
        wait_for_devices 2 20 || { fail "the second device did not appear"; return; }
        start_emulator kivu1 /tmp/flash-first.bin || return
        start_emulator kivu2 /tmp/flash-second.bin || return
    else
        # One controller only: the second device is the emulator on the sequencer.
        start_emulator kivu1 /tmp/flash-first.bin || return
        rm -f /tmp/flash-second.bin
        kivu-device-emulator --alsa --normal-mode --flash-out /tmp/flash-second.bin \
            >/tmp/emulator-kivu2.log 2>&1 &
        echo $! >/tmp/emulator-kivu2.pid
        wait_for_devices 2 20 || { fail "kivu-device-emulator --alsa did not appear"; return; }
    fi
    kivu-updater-cli --list >/tmp/two-list.out 2>&1
    show /tmp/two-list.out
    if ! grep -q -F "$product (2)" /tmp/two-list.out; then
        stop_emulator kivu1
        stop_emulator kivu2
        fail "no port named \"$product (2)\""
        return
    fi

    timeout 240 kivu-updater-cli --trace /tmp/slot1.trace >/tmp/slot1.out 2>&1 &
    first=$!
    # Started later, so that it takes slot 2.
    sleep 1
    timeout 240 kivu-updater-cli --trace /tmp/slot2.trace >/tmp/slot2.out 2>&1 &
    second=$!
    wait "$first"; first=$?
    wait "$second"; second=$?
    echo "  slot runs ended with status $first and $second"
    show /tmp/slot1.out 8
    show /tmp/slot2.out 8
    stop_emulator kivu1 || return
    stop_emulator kivu2 || return
    [ "$first" -eq 0 ] && [ "$second" -eq 0 ] || { fail "slot runs: exit $first and $second"; return; }
    grep -q "^MIDI OUT: \[[0-9]*\] $product\$" /tmp/slot1.out || { fail "slot 1 did not take the first device"; return; }
    grep -q "^MIDI OUT: \[[0-9]*\] $product (2)\$" /tmp/slot2.out || { fail "slot 2 did not take the second device"; return; }
    compare_flash /tmp/flash-first.bin || return
    compare_flash /tmp/flash-second.bin || return
    all_devices_at_once
}

# Both devices again, in normal mode, by one command line with --all: they
# restart together and each is found again by its own port name.
all_devices_at_once() {
    local status t0
    wait_for_devices 2 20 || { fail "the two devices are not both back"; return; }
    start_emulator kivu1 /tmp/flash-all-1.bin || return
    if [ -e /sys/class/udc/dummy_udc.1 ]; then
        start_emulator kivu2 /tmp/flash-all-2.bin || return
    else
        rm -f /tmp/flash-all-2.bin
        kivu-device-emulator --alsa --normal-mode --flash-out /tmp/flash-all-2.bin \
            >/tmp/emulator-kivu2.log 2>&1 &
        echo $! >/tmp/emulator-kivu2.pid
        wait_for_devices 2 20 || { fail "kivu-device-emulator --alsa did not appear"; return; }
    fi
    t0=$(up)
    timeout 300 kivu-updater-cli --all --json >/tmp/all.json 2>/tmp/all.out
    status=$?
    echo "  kivu-updater-cli --all ended with status $status after $(since "$t0") s"
    show /tmp/all.out 12
    stop_emulator kivu1 || return
    stop_emulator kivu2 || return
    [ "$status" -eq 0 ] || { fail "--all: exit $status"; return; }
    [ "$(grep -c '"event":"ended".*"ending":"completed"' /tmp/all.json)" -eq 2 ] ||
        { show /tmp/all.json 20; fail "--all: not two devices completed in the JSON events"; return; }
    compare_flash /tmp/flash-all-1.bin || return
    compare_flash /tmp/flash-all-2.bin || return
    note "--all updated both devices in $(since "$t0") s"
}

# ------------------------------------------------------ one opener a device
# A USB-MIDI port is opened through the kernel's raw MIDI device, which takes
# one opener a direction: a program that comes second is refused with the
# open-failure text and, on the next line, this sentence.
in_use_text="The MIDI device \"$product\" is in use: another MIDI program holds it; close that program and try again."

# refused_in_use FILE [In|Out]: FILE, a command line's standard error, holds
# the open-failure text of that direction (of either when none is given)
# followed by the in-use sentence.
refused_in_use() {
    awk -v want="${2:-(In|Out)}" -v sentence="$in_use_text" '
        prev ~ ("Can.t open MIDI " want " device[.]$") && $0 == sentence { found = 1 }
        { prev = $0 }
        END { exit !found }' "$1"
}

# The sequencer client number of the device.
device_client() {
    sed -n "s/^Client *\([0-9]*\) : \"$product\".*/\1/p" /proc/asound/seq/clients | head -n 1
}

# substream_held CARD Input|Output: the host's raw MIDI substream of that
# direction is open, by a program or by the kernel for a subscription.
substream_held() {
    awk -v dir="$2" '
        /^(Input|Output) / { section = $1 }
        section == dir && /Owner PID/ { held = 1 }
        END { exit !held }' "/proc/asound/card$1/midi0"
}

# wait_substream CARD DIRECTION held|free SECONDS
wait_substream() {
    local t0 now
    t0=$(up)
    while :; do
        if substream_held "$1" "$2"; then now=held; else now=free; fi
        [ "$now" = "$3" ] && return 0
        if ! awk -v t="$(since "$t0")" -v m="$4" 'BEGIN { exit !(t < m) }'; then
            echo "  the $2 of card $1 is still $now after $4 s:"
            sed 's/^/    /' "/proc/asound/card$1/midi0"
            return 1
        fi
        sleep 0.05
    done
}

# Neither direction of the host's device is open any more.
wait_device_free() {
    wait_substream "$1" Input free 10 && wait_substream "$1" Output free 10
}

# Two copies on one device, started together, both naming its ports: the
# first to open takes the update, the other is refused at once. The device
# starts in update mode, so the first holds the ports from its start to its
# end, with no restart for the other to slip into.
step_two_copies() {
    needs_update_programs || return
    local card copy pids="" a a_s b b_s winner loser
    card=$(host_midi_card) || { fail "no USB-MIDI card on the host side"; return; }
    start_emulator kivu1 /tmp/flash-copies.bin --update-mode || return
    for copy in a b; do
        (t0=$(up)
         timeout 180 kivu-updater-cli --in "$product" --out "$product" \
             >"/tmp/copy-$copy.out" 2>"/tmp/copy-$copy.err"
         echo "$? $(since "$t0")" >"/tmp/copy-$copy.end") &
        pids="$pids $!"
    done
    wait $pids
    read -r a a_s </tmp/copy-a.end
    read -r b b_s </tmp/copy-b.end
    echo "  copy a: status $a after $a_s s; copy b: status $b after $b_s s"
    for copy in a b; do show "/tmp/copy-$copy.out" 6; show "/tmp/copy-$copy.err" 6; done
    stop_emulator kivu1 || return
    # Later steps need the device listed and free.
    wait_device_free "$card" || { fail "the device is still open after both copies ended"; return; }
    wait_for_devices 1 20 || { fail "the device is gone after the copies"; return; }
    case "$a $b" in
        "0 3") winner=a loser=b ;;
        "3 0") winner=b loser=a ;;
        *) fail "copies ended with status $a and $b, wanted one 0 and one 3"; return ;;
    esac
    grep -q -F "Version update completed." "/tmp/copy-$winner.out" ||
        { fail "copy $winner: status 0 without \"Version update completed.\""; return; }
    refused_in_use "/tmp/copy-$loser.err" ||
        { fail "copy $loser: no open-failure text followed by the in-use sentence"; return; }
    compare_flash /tmp/flash-copies.bin || return
    note "copy a: status $a after $a_s s, copy b: status $b after $b_s s"
}

# Each holder of the device: which direction of it it holds, and how it
# starts and ends. "through-route" is no program: Midi Through's port routed
# to the device's, for which the kernel itself opens the device's output.
holder_direction() {
    case $1 in
        amidi-read|aseqdump) echo Input ;;
        through-route) echo Output ;;
    esac
}
holder_tool() {
    case $1 in
        amidi-read) echo amidi ;;
        aseqdump) echo aseqdump ;;
        through-route) echo aconnect ;;
    esac
}
start_holder() {  # NAME CARD CLIENT
    case $1 in
        amidi-read) amidi -p "hw:$2,0,0" -d >/tmp/holder.out 2>&1 & echo $! >/tmp/holder.pid ;;
        aseqdump) aseqdump -p "$3:0" >/tmp/holder.out 2>&1 & echo $! >/tmp/holder.pid ;;
        through-route) aconnect "Midi Through:0" "$3:0" >/tmp/holder.out 2>&1 ;;
    esac
}
end_holder() {  # NAME CARD CLIENT
    case $1 in
        through-route) aconnect -d "Midi Through:0" "$3:0" ;;
        *) kill -TERM "$(cat /tmp/holder.pid)" 2>/dev/null; wait "$(cat /tmp/holder.pid)" 2>/dev/null ;;
    esac
    return 0
}

# While another program (or a subscription) holds the device, the command
# line is refused with the in-use sentence for the direction held; once the
# holder has gone, an update completes.
step_held_elsewhere() {
    needs_update_programs || return
    local card client holder direction status done_rows="" missing="" problems=""
    card=$(host_midi_card) || { fail "no USB-MIDI card on the host side"; return; }
    client=$(device_client)
    [ -n "$client" ] || { fail "no sequencer client \"$product\""; return; }
    wait_device_free "$card" || { fail "the device is open before any holder"; return; }
    # Every row runs, so that one report shows each holder's outcome.
    for holder in amidi-read aseqdump through-route; do
        have "$(holder_tool "$holder")" || { missing="$missing $holder"; continue; }
        direction=$(holder_direction "$holder")
        echo "  -- held by $holder ($direction of card $card, client $client)"
        start_emulator kivu1 "/tmp/flash-held-$holder.bin" --update-mode || return
        start_holder "$holder" "$card" "$client"
        if ! wait_substream "$card" "$direction" held 10; then
            show /tmp/holder.out
            end_holder "$holder" "$card" "$client"
            stop_emulator kivu1 || return
            problems="$problems; $holder did not open the device's $direction"
            continue
        fi
        timeout 60 kivu-updater-cli >"/tmp/held-$holder.out" 2>"/tmp/held-$holder.err"
        status=$?
        show "/tmp/held-$holder.out" 4
        show "/tmp/held-$holder.err" 4
        end_holder "$holder" "$card" "$client"
        if ! wait_device_free "$card"; then
            stop_emulator kivu1
            fail "the device is still open after $holder ended"
            return
        fi
        if [ "$status" -ne 3 ] || ! refused_in_use "/tmp/held-$holder.err" "${direction%put}"; then
            problems="$problems; $holder: status $status, wanted 3 with \"Can't open MIDI ${direction%put} device.\" and the in-use sentence"
        fi
        run_update "held-$holder-after" 120
        stop_emulator kivu1 || return
        if [ "$cli_status" -ne 0 ]; then
            problems="$problems; after $holder ended: exit $cli_status"
        elif ! compare_flash "/tmp/flash-held-$holder.bin"; then
            problems="$problems; after $holder ended: the flash differs from the package"
        fi
        done_rows="$done_rows $holder"
    done
    [ -z "$problems" ] || { fail "${problems#; }"; return; }
    [ -n "$done_rows" ] || { skip "no holder program in the VM:$missing"; return; }
    note "refused, then updated, for:$done_rows${missing:+; not in the VM:$missing}"
}

# The window of the real kivu-updater on Qt's offscreen platform, driven from
# inside by vm-window-driver.so (see WindowDriver.cpp). Refused while another
# program holds the device; then one click on Execute: the device asks for its
# restart, goes and comes back in update mode; the window rescans and starts
# again by itself and completes.
window_driver=/bin/vm-window-driver.so
step_window() {
    needs_update_programs || return
    have kivu-updater || { skip "missing program: kivu-updater"; return; }
    [ -f "$window_driver" ] || { skip "missing: $window_driver"; return; }
    local card status t0 seconds ready completed holder
    card=$(host_midi_card) || { fail "no USB-MIDI card on the host side"; return; }
    # While another program reads the device, Execute ends in the error box
    # with the in-use sentence under the open-failure text.
    if have amidi; then
        amidi -p "hw:$card,0,0" -d >/tmp/holder.out 2>&1 &
        holder=$!
        if ! wait_substream "$card" Input held 10; then
            kill -TERM "$holder"
            fail "amidi did not open the device's input"
            return
        fi
        QT_QPA_PLATFORM=offscreen LD_PRELOAD=$window_driver VM_WINDOW_DRIVER_TIMEOUT_S=60 \
            timeout 90 kivu-updater >/tmp/window-held.out 2>&1
        status=$?
        kill -TERM "$holder"
        wait "$holder"
        sed 's/^/  held: /' /tmp/window-held.out
        wait_device_free "$card" || { fail "the device is still open after amidi ended"; return; }
        [ "$status" -eq 0 ] || { fail "kivu-updater, the device held: exit $status"; return; }
        refused_in_use /tmp/window-held.out In ||
            { fail "the window, the device held: no error box with \"Can't open MIDI In device.\" and the in-use sentence"; return; }
    fi
    start_emulator kivu1 /tmp/flash-window.bin || return
    t0=$(up)
    QT_QPA_PLATFORM=offscreen LD_PRELOAD=$window_driver VM_WINDOW_DRIVER_TIMEOUT_S=200 \
        timeout 240 kivu-updater >/tmp/window.out 2>&1
    status=$?
    seconds=$(since "$t0")
    # The transmit's progress lines only counted.
    grep '^driver: ' /tmp/window.out | grep -v -e ': steps: ' -e ': status: Data transmit ' |
        sed 's/^/  /'
    echo "  ($(grep -c ': status: Data transmit ' /tmp/window.out) status lines of the data transmit)"
    grep -v '^driver: ' /tmp/window.out | tail -n 10 | sed 's/^/  kivu-updater: /'
    stop_emulator kivu1 || return
    if ! grep -q -x 'driver: at [0-9.]* s: result: completed' /tmp/window.out; then
        show /tmp/emulator-kivu1.log
        sed 's/^/  host raw MIDI: /' "/proc/asound/card$card/midi0"
    fi
    wait_device_free "$card" || { fail "the device is still open after the window closed"; return; }
    wait_for_devices 1 20 || { fail "the device is gone after the window's run"; return; }
    [ "$status" -eq 0 ] || { fail "kivu-updater: exit $status"; return; }
    grep -q -x "driver: at [0-9.]* s: MIDI IN: $product" /tmp/window.out &&
        grep -q -x "driver: at [0-9.]* s: MIDI OUT: $product" /tmp/window.out ||
        { fail "the window did not preselect the device's ports"; return; }
    [ "$(grep -c ': clicked Execute$' /tmp/window.out)" -eq 1 ] ||
        { fail "Execute was not clicked exactly once"; return; }
    ready=$(grep -n -m 1 -x 'driver: at [0-9.]* s: status: Ready for firmware update! Please restart the device[.]' \
        /tmp/window.out | cut -d: -f1)
    completed=$(grep -n -m 1 -x 'driver: at [0-9.]* s: status: Version update completed[.]' \
        /tmp/window.out | cut -d: -f1)
    [ -n "$ready" ] || { fail "the window never asked for the device's restart"; return; }
    [ -n "$completed" ] && [ "$completed" -gt "$ready" ] ||
        { fail "no \"Version update completed.\" after the restart"; return; }
    grep -q -x 'driver: at [0-9.]* s: result: completed' /tmp/window.out ||
        { fail "the driver did not see the run complete"; return; }
    compare_flash /tmp/flash-window.bin || return
    note "Execute to completed, through the restart; kivu-updater ran $seconds s"
}

# ---------------------------------------------------------------- benchmark
# Asked for on the kernel command line (run-vm-test.sh --bench RUNS):
#   vmtest.bench=RUNS vmtest.bench_flash_us=MICROSECONDS_PER_BYTE
cmdline_value() { tr ' ' '\n' </proc/cmdline | sed -n "s/^vmtest\.$1=//p"; }

# The host side's raw MIDI card of the USB device: the USB audio driver's.
host_midi_card() {
    local c
    for c in /proc/asound/card[0-9]*; do
        if [ -f "$c/usbid" ] && [ -e "/dev/snd/midiC${c#/proc/asound/card}D0" ]; then
            echo "${c#/proc/asound/card}"
            return 0
        fi
    done
    return 1
}

# Where the update's time goes, from its trace (stamps in ms): the whole
# exchange, the block phase (first WriteBlock to the answer to the last),
# a block's round trip, and every pause longer than 100 ms.
trace_summary() {
    awk '
        { t = $1 + 0; bytes = NF - 2 }
        NR == 1 { first = t }
        NR > 1 && t - prev > 100 {
            paused += t - prev
            printf "  pause of %.0f ms: after %s %s ... (%d bytes), before %s %s %s %s %s %s ... (%d bytes)\n", \
                t - prev, prevdir, prevhead, prevbytes, $2, $3, $4, $5, $6, $7, bytes
        }
        $2 == ">" && bytes > 3000 {
            if (!blocks) blockstart = t
            blocks++; sentat = t; waiting = 1; blockbytes += bytes
        }
        $2 == "<" && waiting { roundtrip += t - sentat; waiting = 0; blockend = t }
        { prev = t; prevdir = $2; prevbytes = bytes; prevhead = $3 " " $4 " " $5 " " $6 " " $7 }
        END {
            printf "  trace: %.2f s from first to last message; %d blocks (%d bytes) in %.2f s:", \
                (prev - first) / 1000, blocks, blockbytes, (blockend - blockstart) / 1000
            printf " %.1f ms each, of which %.1f ms from sending to the answer\n", \
                (blockend - blockstart) / blocks, roundtrip / blocks
            printf "  pauses over 100 ms: %.2f s in all\n", paused / 1000
        }' "$1"
}

# One update timed against amidi pushing the same host bytes to the same
# gadget with no handshakes. Prints "BENCH run update_s amidi_s ratio".
bench_once() {
    local run=$1 flash_us=$2 t0 update_s amidi_s done_s ratio bytes card device sink sink_status whole
    local summary paused span floor floor_ratio cpu_s
    start_emulator kivu1 /tmp/flash-bench.bin --flash-us-per-byte "$flash_us" || return
    t0=$(up)
    time -f "cpu %U %S" -o /tmp/bench.cpu timeout 300 kivu-updater-cli --trace /tmp/bench.trace >/tmp/bench.out 2>&1
    cli_status=$?
    update_s=$(since_cs "$t0")
    cpu_s=$(awk '$1 == "cpu" { printf "%.2f", $2 + $3 }' /tmp/bench.cpu 2>/dev/null)
    stop_emulator kivu1 || return
    [ "$cli_status" -eq 0 ] || { show /tmp/bench.out 8; fail "benchmark run $run: kivu-updater-cli exit $cli_status"; return; }
    compare_flash /tmp/flash-bench.bin || return
    summary=$(trace_summary /tmp/bench.trace)
    printf '%s\n' "$summary"

    # The host's bytes, every ">" line of the trace, as one file.
    awk '$2 == ">" { $1 = ""; $2 = ""; print }' /tmp/bench.trace | xxd -r -p >/tmp/bench.syx
    bytes=$(wc -c </tmp/bench.syx)
    card=$(host_midi_card) || { fail "no USB-MIDI card on the host side"; return; }
    device=$($gadget device kivu1) || { fail "no raw MIDI device of the gadget's end"; return; }
    # The device end only reads, into a buffer large enough that it never
    # holds the bytes back (cat's would: f_midi drops what does not fit).
    vm-sysex-check --device "$device" --expect /tmp/bench.syx >/tmp/bench-sink.out 2>&1 &
    sink=$!
    wait_for_log /tmp/bench-sink.out "sink: reading" 10 ||
        { show /tmp/bench-sink.out; fail "the device end did not start reading"; return; }
    t0=$(up)
    amidi -p "hw:$card,0" -s /tmp/bench.syx
    amidi_s=$(since_cs "$t0")
    wait "$sink"
    sink_status=$?
    done_s=$(since_cs "$t0")
    # amidi's time is until it returned: closing the port waits until its
    # bytes have left for the device.
    show /tmp/bench-sink.out 6
    if [ "$sink_status" -eq 0 ]; then
        whole="every message arrived whole, the last $done_s s after the start"
    else
        whole="NOT every message arrived whole (see above)"
        bench_damaged=$((bench_damaged + 1))
    fi
    ratio=$(awk -v a="$update_s" -v b="$amidi_s" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    # The floor: the host's bytes as fast as amidi sends them, plus all the
    # update spends not exchanging messages: before its first message and
    # after its last (the pause before the completion text), and the pauses
    # over 100 ms between (the restart and its settle time, the erase).
    paused=$(printf '%s\n' "$summary" | sed -n 's/.*pauses over 100 ms: \([0-9.]*\) s.*/\1/p')
    span=$(printf '%s\n' "$summary" | sed -n 's/.*trace: \([0-9.]*\) s from first to last.*/\1/p')
    floor=$(awk -v u="$update_s" -v s="${span:-0}" -v p="${paused:-0}" -v a="$amidi_s" \
        'BEGIN { printf "%.2f", u - (s - p) + a }')
    floor_ratio=$(awk -v u="$update_s" -v f="$floor" 'BEGIN { printf "%.3f", (f > 0 ? u / f : 0) }')
    echo "BENCH run $run: update $update_s s, amidi -s $amidi_s s ($bytes bytes; $whole)," \
         "ratio $ratio; floor $floor s (amidi, and ${paused:-0} s of pauses and the time outside the exchanges), update/floor $floor_ratio" \
         "(flash $flash_us us/byte); the command line's CPU ${cpu_s:-?} s"
    bench_results="$bench_results ${update_s}/${floor}=$floor_ratio"
}

step_benchmark() {
    local runs flash_us run
    runs=$(cmdline_value bench)
    [ -n "$runs" ] && [ "$runs" -gt 0 ] 2>/dev/null || { skip "not asked for (run-vm-test.sh --bench RUNS)"; return; }
    needs_update_programs || return
    have amidi || { skip "no amidi in the VM (alsa-utils)"; return; }
    flash_us=$(cmdline_value bench_flash_us)
    bench_results=""
    bench_damaged=0
    run=1
    while [ "$run" -le "$runs" ]; do
        bench_once "$run" "${flash_us:-0}" || return
        run=$((run + 1))
    done
    note "update/floor s:$bench_results (goal: <= 1.10); amidi runs with damaged messages: $bench_damaged"
}

# ------------------------------------------------------------ slow device
# A USB-MIDI device that takes the host's bytes slowly (vm-slow-usb-midi on
# gadgetfs): the host must wait for it, or lose bytes. It takes
# RATE bytes/ms for the first BYTES bytes, then THEN bytes/ms (run-vm-test.sh
# --slow RATE:BYTES:THEN gives vmtest.slow=RATE:BYTES:THEN). The default,
# 5:60000:40, keeps the whole update's 1.06 MB to about 40 s: 5 bytes/ms up
# to the first dozen blocks, then 40, still under what the host sends at.
slow_tty=/tmp/slow-device.tty

# Ends the process whose id is in file $1, named $2 for the log.
stop_pid_file() {
    local pid
    [ -f "$1" ] || return 0
    pid=$(cat "$1")
    rm -f "$1"
    kill -TERM "$pid" 2>/dev/null || return 0
    if ! wait_for_end "$pid" 10; then
        kill -KILL "$pid" 2>/dev/null
        echo "  $2 did not end within 10 s of SIGTERM"
        return 1
    fi
    echo "  $2 ended with status $ended"
}

# start_slow_device NAME [OPTION]...: the device, its messages logged to
# /tmp/NAME-received.txt; it must show up as the product's sequencer client.
start_slow_device() {
    local name=$1
    shift
    vm-slow-usb-midi --log "/tmp/$name-received.txt" "$@" >"/tmp/$name-device.log" 2>&1 &
    echo $! >/tmp/slow-device.pid
    if ! wait_for_devices 1 20; then
        show "/tmp/$name-device.log"
        stop_pid_file /tmp/slow-device.pid vm-slow-usb-midi
        fail "the slow device did not appear as \"$product\""
        return 1
    fi
}

# compare_messages SENT RECEIVED: the lines of both in the same order, and
# what is missing (WriteBlock messages are the long ones).
compare_messages() {
    local summary
    summary=$(awk '
        NR == FNR { want[$0]++; sent++; sentBytes += (length($0) + 1) / 3
                    if (length($0) > 3000) sentBlocks++; next }
        / CUT$/ { cut++; gotBytes += (length($0) - 3) / 3; next }
        { got++; gotBytes += (length($0) + 1) / 3
          if (want[$0] > 0) { want[$0]--; matched++ } else extra++ }
        END { for (m in want) if (want[m] > 0 && length(m) > 3000) lostBlocks += want[m]
              printf "host sent %d messages (%d blocks, %d bytes); the device received %d whole" \
                     " and %d cut off (%d bytes): %d sent ones missing, of them %d blocks;" \
                     " %d received ones not sent\n", sent, sentBlocks, sentBytes, got, cut, \
                     gotBytes, sent - matched, lostBlocks, extra }' "$1" "$2")
    echo "  $summary"
    cmp -s "$1" "$2" && return 0
    compare_note=$summary
    return 1
}

# Gadgets that hold the product's name are unplugged while the slow device
# is there, so that the updater's choice by name finds only it.
unplug_fmidi_gadgets() {
    local g
    unplugged=""
    for g in kivu1 kivu2; do
        if [ -s "/sys/kernel/config/usb_gadget/$g/UDC" ]; then
            $gadget unbind "$g"
            unplugged="$unplugged $g"
        fi
    done
}

replug_fmidi_gadgets() {
    local g n=0
    for g in $unplugged; do
        $gadget bind "$g"
        n=$((n + 1))
    done
    [ "$n" -eq 0 ] || wait_for_devices "$n" 20
}

# A whole update of the slow device through its pseudo-terminal; compared
# message by message with what the host says it sent.
slow_update() {
    local rate=$1 slow_bytes=$2 then_rate=$3 t0 update_s
    start_slow_device slow --pty-link "$slow_tty" --bytes-per-ms "$rate" \
        --slow-bytes "$slow_bytes" --then-bytes-per-ms "$then_rate" || return
    rm -f /tmp/flash-slow.bin
    kivu-device-emulator --rawmidi "$slow_tty" --normal-mode \
        --restart-command "kill -USR1 $(cat /tmp/slow-device.pid)" \
        --flash-out /tmp/flash-slow.bin >/tmp/emulator-slow.log 2>&1 &
    echo $! >/tmp/emulator-slow.pid
    if ! wait_for_log /tmp/emulator-slow.log "serving" 10; then
        show /tmp/emulator-slow.log
        stop_pid_file /tmp/emulator-slow.pid kivu-device-emulator
        stop_pid_file /tmp/slow-device.pid vm-slow-usb-midi
        fail "kivu-device-emulator did not serve the slow device's terminal"
        return
    fi
    t0=$(up)
    run_update slow 600
    update_s=$(since "$t0")
    echo "  kivu-updater-cli ended with status $cli_status after $update_s s"
    stop_pid_file /tmp/emulator-slow.pid kivu-device-emulator
    stop_pid_file /tmp/slow-device.pid vm-slow-usb-midi
    show /tmp/slow-device.log 8
    awk '$2 == ">" { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' /tmp/slow.trace >/tmp/slow-sent.txt
    local same=yes
    compare_note=""
    compare_messages /tmp/slow-sent.txt /tmp/slow-received.txt || same=no
    slow_update_note="update ${update_s}s at $rate B/ms for $slow_bytes B, then $then_rate B/ms"
    [ "$then_rate" != 0 ] || slow_update_note="update ${update_s}s at $rate B/ms for $slow_bytes B, then no limit"
    if [ "$cli_status" -ne 0 ]; then
        show /tmp/emulator-slow.log 10
        fail "kivu-updater-cli: exit $cli_status ($slow_update_note); ${compare_note:-the device received what the host sent}"
        return
    fi
    [ "$same" = yes ] || { fail "the device did not receive what the host sent: $compare_note"; return; }
    compare_flash /tmp/flash-slow.bin
}

# amidi -s through the raw MIDI device: a writer the kernel makes wait. The
# file's bytes must all arrive, and take about bytes / rate.
slow_amidi() {
    local rate=$1 card t0 amidi_s bytes expected
    # 8 messages of 2,500 bytes, each with its own content.
    awk 'BEGIN { for (m = 0; m < 8; m++) { line = "F0 7D"
                 for (i = 0; i < 2497; i++) line = line sprintf(" %02X", (m * 31 + i) % 128)
                 print line " F7" } }' >/tmp/slow-amidi-sent.txt
    tr -d ' \n' </tmp/slow-amidi-sent.txt | xxd -r -p >/tmp/slow-amidi.syx
    bytes=$(wc -c </tmp/slow-amidi.syx)
    start_slow_device amidi --bytes-per-ms "$rate" || return
    card=$(host_midi_card) || { stop_pid_file /tmp/slow-device.pid vm-slow-usb-midi; fail "no USB-MIDI card on the host side"; return; }
    t0=$(up)
    amidi -p "hw:$card,0,0" -s /tmp/slow-amidi.syx
    amidi_s=$(since_cs "$t0")
    stop_pid_file /tmp/slow-device.pid vm-slow-usb-midi
    show /tmp/amidi-device.log 3
    expected=$(awk -v b="$bytes" -v r="$rate" 'BEGIN { printf "%.2f", b / r / 1000 }')
    echo "  amidi -s: $bytes bytes in $amidi_s s; at $rate bytes/ms they need $expected s"
    slow_amidi_note="amidi -s $bytes B in ${amidi_s}s (bytes/rate ${expected}s)"
    compare_messages /tmp/slow-amidi-sent.txt /tmp/amidi-received.txt ||
        { fail "amidi -s: the slow device did not receive the file whole ($slow_amidi_note)"; return; }
}

# Ctrl-C in the middle of the blocks, once the slow device has stopped taking
# bytes (SIGSTOP: the host's transfers wait): the program must still end
# within 1 s, since the send is aborted and the output's close drops what the
# kernel holds instead of waiting for the device.
slow_stopped_close() {
    local rate=$1 cli t0 close_s status
    start_slow_device stopped --pty-link "$slow_tty" --bytes-per-ms "$rate" || return
    kivu-device-emulator --rawmidi "$slow_tty" --update-mode --flash-out /tmp/flash-stopped.bin \
        >/tmp/emulator-stopped.log 2>&1 &
    echo $! >/tmp/emulator-stopped.pid
    if ! wait_for_log /tmp/emulator-stopped.log "serving" 10; then
        show /tmp/emulator-stopped.log
        stop_pid_file /tmp/emulator-stopped.pid kivu-device-emulator
        stop_pid_file /tmp/slow-device.pid vm-slow-usb-midi
        fail "kivu-device-emulator did not serve the stopped device's terminal"
        return
    fi
    kivu-updater-cli --trace /tmp/stopped.trace >/tmp/stopped.out 2>&1 &
    cli=$!
    t0=$(up)
    until [ "$(written_blocks /tmp/stopped.trace)" -ge 2 ]; do
        if ! kill -0 "$cli" 2>/dev/null || awk -v t="$(since "$t0")" 'BEGIN { exit !(t >= 120) }'; then
            kill -KILL "$cli" 2>/dev/null
            show /tmp/stopped.out
            stop_pid_file /tmp/emulator-stopped.pid kivu-device-emulator
            stop_pid_file /tmp/slow-device.pid vm-slow-usb-midi
            fail "kivu-updater-cli did not reach the blocks on the slow device"
            return
        fi
        sleep 0.1
    done
    kill -STOP "$(cat /tmp/slow-device.pid)"
    # The send under way stalls, with the kernel's buffer and the driver's
    # transfers full.
    sleep 2
    t0=$(up)
    kill -INT "$cli"
    if wait_for_end "$cli" 60; then
        status=$ended
    else
        kill -KILL "$cli"
        status=killed
    fi
    close_s=$(since_cs "$t0")
    kill -CONT "$(cat /tmp/slow-device.pid)"
    echo "  kivu-updater-cli ended $close_s s after Ctrl-C against the stopped device, status $status"
    show /tmp/stopped.out 6
    stop_pid_file /tmp/emulator-stopped.pid kivu-device-emulator
    stop_pid_file /tmp/slow-device.pid vm-slow-usb-midi
    slow_stopped_note="Ctrl-C against the stopped device: ended in ${close_s}s (goal <= 1)"
    [ "$status" = 4 ] || { fail "kivu-updater-cli: status $status after Ctrl-C, wanted 4 (interrupted)"; return; }
    awk -v s="$close_s" 'BEGIN { exit !(s <= 1) }' || fail "$slow_stopped_note"
}

step_slow_device() {
    needs_update_programs || return
    have vm-slow-usb-midi || { skip "missing program: vm-slow-usb-midi"; return; }
    local setting rate slow_bytes then_rate rc
    setting=$(cmdline_value slow)
    IFS=: read -r rate slow_bytes then_rate <<EOS
${setting:-5:60000:40}
EOS
    unplug_fmidi_gadgets
    wait_for_devices 0 20 || { replug_fmidi_gadgets; fail "the f_midi gadgets did not go away"; return; }
    modprobe gadgetfs || { replug_fmidi_gadgets; fail "modprobe gadgetfs"; return; }
    # The emulator reaches the slow device through a pseudo-terminal.
    if [ ! -e /dev/pts/ptmx ]; then
        mkdir -p /dev/pts
        mount -t devpts devpts /dev/pts || { replug_fmidi_gadgets; fail "mount devpts"; return; }
    fi
    mkdir -p /dev/gadget
    mount -t gadgetfs gadgetfs /dev/gadget || { replug_fmidi_gadgets; fail "mount gadgetfs"; return; }
    echo "  gadgetfs: $(ls /dev/gadget)"
    slow_update_note="" slow_amidi_note="" slow_stopped_note=""
    slow_amidi "$rate"
    rc=$?
    if [ "$rc" -eq 0 ]; then
        slow_update "$rate" "$slow_bytes" "$then_rate"
        rc=$?
    fi
    if [ "$rc" -eq 0 ]; then
        slow_stopped_close "$rate"
        rc=$?
    fi
    umount /dev/gadget
    replug_fmidi_gadgets
    [ "$rc" -eq 0 ] || return "$rc"
    note "$slow_amidi_note; $slow_update_note; $slow_stopped_note"
}
