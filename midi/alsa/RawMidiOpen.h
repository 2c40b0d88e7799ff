// Opens one direction of a raw MIDI substream for this program alone.
#pragma once

#include <alsa/asoundlib.h>

#include "midi/MidiBackend.h"
#include "midi/alsa/RawSubstream.h"

namespace updater::midi::alsa {

// Non-blocking, and never shared: the kernel refuses a second opener, and
// also the sequencer when another program subscribes to the port. Null when
// refused; `why` says inUse when someone holds the substream.
snd_rawmidi_t* OpenRawMidi(const RawSubstream& substream, snd_rawmidi_stream_t stream,
                           OpenRefusal& why);

}  // namespace updater::midi::alsa
