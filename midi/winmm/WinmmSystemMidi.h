// The system's MIDI service on Windows: WinMM from the system directory,
// with the multimedia timer.
#pragma once

#include <memory>

#include "midi/system/SystemMidi.h"

namespace updater::midi::winmm {

// Limits library loads to the system directory before winmm.dll is loaded.
std::unique_ptr<SystemMidi> MakeWinmmSystemMidi(const SystemMidiOptions& options);

}  // namespace updater::midi::winmm
