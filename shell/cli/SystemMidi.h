// The system's MIDI service and timer, as the command line runs on them.
#pragma once

#include <memory>
#include <ostream>

#include "midi/MidiBackend.h"
#include "midi/TimerPlatform.h"

namespace updater::shell::cli {

class SystemMidi {
  public:
    virtual ~SystemMidi() = default;
    virtual midi::MidiBackend& Midi() = 0;
    virtual midi::TimerPlatform& Timers() = 0;
    // Once the instance is known, before the ports are scanned. False when
    // the MIDI service is missing; it has then said so on `errors`.
    virtual bool Prepare(int instanceNumber, std::ostream& errors) = 0;
};

std::unique_ptr<SystemMidi> MakeSystemMidi();

}  // namespace updater::shell::cli
