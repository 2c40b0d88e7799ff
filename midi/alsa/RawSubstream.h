// Which raw MIDI substream a sound card's sequencer port stands for. The
// kernel's bridge numbers a card's ports device * 32 + subdevice and names
// each after its subdevice (or, when that has no name, after its device), so
// the numbers give the address and the names confirm it: a port that another
// kind of kernel client made, with numbers of its own, is not mistaken for a
// raw device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace updater::midi::alsa {

struct RawSubstream {
    int card = 0;
    int device = 0;
    int subdevice = 0;
    bool operator==(const RawSubstream&) const = default;
};

// The substream that port `port` of card `card`'s client would be; none for
// a port that is not a card's (card < 0) or out of the kernel's numbering.
std::optional<RawSubstream> RawSubstreamOf(int card, int port);

// "hw:C,D,S", as alsa-lib opens it.
std::string RawDeviceName(const RawSubstream& substream);

// Whether the kernel's names of a substream confirm that the sequencer port
// named `portName` is its bridge.
bool PortNamedAfter(std::string_view portName, std::string_view subdeviceName,
                    std::string_view deviceName);

}  // namespace updater::midi::alsa
