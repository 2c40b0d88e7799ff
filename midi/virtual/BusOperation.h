// The operations that reach the virtual bus, for tests that count what
// reached the platform layer or make one of them fail.
#pragma once

#include <ostream>

namespace updater::midi {

enum class BusOperation : int {
    inputOpen,
    inputClose,
    outputOpen,
    outputClose,
    outputSend,
    outputAbort,
    timerCreate,
    timerKill,
};

inline constexpr int kBusOperationCount = static_cast<int>(BusOperation::timerKill) + 1;

const char* BusOperationName(BusOperation operation);

inline std::ostream& operator<<(std::ostream& out, BusOperation operation) {
    return out << BusOperationName(operation);
}

}  // namespace updater::midi
