// The system's MIDI service on a web page: the browser's Web MIDI, with the
// page's timeouts as the timer.
#pragma once

#include <memory>

#include "midi/system/SystemMidi.h"

namespace updater::midi::webmidi {

std::unique_ptr<SystemMidi> MakeWebSystemMidi(const SystemMidiOptions& options);

}  // namespace updater::midi::webmidi
