// The system's MIDI service on Linux: the ALSA sequencer, with the
// standard-thread timer.
#pragma once

#include <memory>

#include "midi/system/SystemMidi.h"

namespace updater::midi::alsa {

std::unique_ptr<SystemMidi> MakeAlsaSystemMidi(const SystemMidiOptions& options);

}  // namespace updater::midi::alsa
