/*
 * Turns a bus operation into its printable name by indexing a fixed table.
 */
#include "midi/virtual/BusOperation.h"

#include <array>

namespace updater::midi {

const char* BusOperationName(BusOperation operation) {
    // Same order as the enumerators: inputOpen is 0, timerKill is 7.
    static constexpr std::array<const char*, kBusOperationCount> names = {
        "inputOpen",  "inputClose",  "outputOpen",  "outputClose",
        "outputSend", "outputAbort", "timerCreate", "timerKill",
    };
    const int index = static_cast<int>(operation);
    return index >= 0 && index < kBusOperationCount ? names[index] : "unknown";
}

}  // namespace updater::midi
