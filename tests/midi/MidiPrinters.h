// How the transport's small types show in test failures: by name and value,
// not as raw object bytes.
#pragma once

#include <cstdint>
#include <ostream>

#include "midi/MidiBackend.h"
#include "midi/virtual/BusOperation.h"
#include "midi/virtual/VirtualBusDeviceSide.h"

namespace updater::midi {

// Lives in the type's own namespace, where GoogleTest finds it by argument-dependent lookup. Each
// case returns, so a value outside the named ones reaches the last line and shows as its number.
inline void PrintTo(SendResult result, std::ostream* out) {
    switch (result) {
        case SendResult::sent:
            *out << "sent";
            return;
        case SendResult::failed:
            *out << "failed";
            return;
        case SendResult::gone:
            *out << "gone";
            return;
        case SendResult::aborted:
            *out << "aborted";
            return;
        case SendResult::timedOut:
            *out << "timedOut";
            return;
    }
    *out << "SendResult " << static_cast<int>(result);
}

// A value other than these two prints as "?", so a new refusal reason needs a branch here.
inline void PrintTo(OpenRefusal why, std::ostream* out) {
    *out << (why == OpenRefusal::inUse ? "inUse" : why == OpenRefusal::refused ? "refused" : "?");
}

inline void PrintTo(BusOperation operation, std::ostream* out) {
    *out << operation;
}

// count() gives a bare number, so the "us" in the text must match the duration type of `latency`.
inline void PrintTo(const LinkModel& link, std::ostream* out) {
    *out << link.bytesPerSecond << " bytes/s, latency " << link.latency.count() << " us";
}

}  // namespace updater::midi
