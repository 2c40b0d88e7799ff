// How the transport's small types show in test failures: by name and value,
// not as raw object bytes.
#pragma once

#include <cstdint>
#include <ostream>

#include "midi/MidiInputPlatform.h"
#include "midi/MidiOutputPlatform.h"
#include "midi/TimerPlatform.h"
#include "midi/virtual/BusOperation.h"
#include "midi/virtual/VirtualBusDeviceSide.h"

namespace updater::midi {

inline void PrintTo(MidiInHandle handle, std::ostream* out) {
    *out << "MidiInHandle " << static_cast<std::uintptr_t>(handle);
}

inline void PrintTo(MidiOutHandle handle, std::ostream* out) {
    *out << "MidiOutHandle " << static_cast<std::uintptr_t>(handle);
}

inline void PrintTo(MidiInEvent event, std::ostream* out) {
    switch (event) {
        case MidiInEvent::opened:
            *out << "opened";
            return;
        case MidiInEvent::closed:
            *out << "closed";
            return;
        case MidiInEvent::shortData:
            *out << "shortData";
            return;
        case MidiInEvent::longData:
            *out << "longData";
            return;
        case MidiInEvent::error:
            *out << "error";
            return;
        case MidiInEvent::longError:
            *out << "longError";
            return;
    }
    *out << "MidiInEvent " << static_cast<std::uint32_t>(event);
}

inline void PrintTo(BusOperation operation, std::ostream* out) {
    *out << operation;
}

inline void PrintTo(const TimerCaps& caps, std::ostream* out) {
    *out << "period " << caps.periodMin << ".." << caps.periodMax << " ms";
}

inline void PrintTo(const LinkModel& link, std::ostream* out) {
    *out << link.bytesPerSecond << " bytes/s, latency " << link.latency.count() << " us";
}

}  // namespace updater::midi
