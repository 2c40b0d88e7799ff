// Asks the card's control device about a raw MIDI substream.
#pragma once

#include <string_view>

#include "midi/alsa/PortNaming.h"
#include "midi/alsa/RawSubstream.h"

namespace updater::midi::alsa {

// Whether the card has `substream` in `direction` (input: the host reads)
// and its names confirm that `portName` is the sequencer's port for it.
bool KernelConfirms(const RawSubstream& substream, std::string_view portName,
                    PortDirection direction);

}  // namespace updater::midi::alsa
