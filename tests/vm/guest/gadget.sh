#!/bin/sh
# Plugs and unplugs an emulated USB-MIDI device in the test VM: a configfs
# gadget with the f_midi function on a dummy_hcd device controller. The
# host side of the same kernel then sees a real USB-MIDI device, bound by
# snd-usb-audio and shown by the sequencer under the product name.
#
# usage: gadget.sh make NAME UDC CARD_INDEX   create and plug in
#        gadget.sh unbind NAME | bind NAME     unplug | plug in again
#        gadget.sh rebind NAME                 the device's restart: away, back
#        gadget.sh device NAME                 the raw MIDI device of its firmware end
set -e
name=$2
g=/sys/kernel/config/usb_gadget/$name
# The ALSA card of the gadget's own end carries this id.
card_id=$(echo "$name" | tr a-z A-Z)
product="KIVU RX Tandem Series"

case $1 in
make)
    udc=$3 index=$4
    [ -d /sys/kernel/config/usb_gadget ] || mount -t configfs none /sys/kernel/config
    mkdir "$g"
    echo 0x1209 >"$g/idVendor"     # pid.codes' test vendor id
    echo 0x0001 >"$g/idProduct"
    mkdir "$g/strings/0x409"
    echo KIVU >"$g/strings/0x409/manufacturer"
    echo "$product" >"$g/strings/0x409/product"
    echo "$name" >"$g/strings/0x409/serialnumber"
    mkdir -p "$g/configs/c.1/strings/0x409"
    echo MIDI >"$g/configs/c.1/strings/0x409/configuration"
    mkdir "$g/functions/midi.usb0"
    echo "$card_id" >"$g/functions/midi.usb0/id"
    # A fixed card number keeps the firmware end's device file the same
    # after every unplug.
    echo "$index" >"$g/functions/midi.usb0/index"
    echo 1 >"$g/functions/midi.usb0/in_ports"
    echo 1 >"$g/functions/midi.usb0/out_ports"
    ln -s "$g/functions/midi.usb0" "$g/configs/c.1/"
    echo "$udc" >"/tmp/gadget-$name.udc"
    echo "$udc" >"$g/UDC"
    ;;
bind)
    # Already bound: nothing to do (the kernel would refuse with EBUSY).
    [ -n "$(cat "$g/UDC")" ] || cat "/tmp/gadget-$name.udc" >"$g/UDC"
    ;;
unbind)
    echo "" >"$g/UDC"
    ;;
rebind)
    echo "" >"$g/UDC"
    sleep 0.3
    cat "/tmp/gadget-$name.udc" >"$g/UDC"
    ;;
device)
    for c in /sys/class/sound/card*; do
        if [ "$(cat "$c/id" 2>/dev/null)" = "$card_id" ]; then
            echo "/dev/snd/midiC${c#/sys/class/sound/card}D0"
            exit 0
        fi
    done
    exit 1
    ;;
*)
    echo "usage: gadget.sh make|bind|unbind|rebind|device NAME ..." >&2
    exit 2
    ;;
esac
