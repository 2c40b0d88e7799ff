#include "midi/virtual/BusOperation.h"

#include <array>

namespace updater::midi {

const char* BusOperationName(BusOperation operation) {
    static constexpr std::array<const char*, kBusOperationCount> names = {
        "inputOpen",    "inputClose",     "inputStart",     "inputStop",       "inputReset",
        "inputPrepare", "inputAddBuffer", "inputUnprepare", "outputOpen",      "outputClose",
        "outputReset",  "outputPrepare",  "outputSend",     "outputUnprepare", "timerCaps",
        "timerRaise",   "timerEnd",       "timerCreate",    "timerKill",
    };
    const int index = static_cast<int>(operation);
    return index >= 0 && index < kBusOperationCount ? names[index] : "unknown";
}

}  // namespace updater::midi
