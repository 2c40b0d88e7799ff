// How the emulated device restarts into update mode and why its ports go away
// or come back: the same for every attachment of the device.
#pragma once

#include <chrono>

namespace updater::emulator {

// Why the ports go away or come back: some transports carry out a restart
// and an unplug differently (a USB gadget re-enumerates on a restart).
enum class PlugReason {
    owner,    // Attach(), Detach(), the end of the device
    restart,  // the restart into update mode
    fault,    // an injected detach, and its come-back
};

struct RestartTiming {
    std::chrono::nanoseconds delay = std::chrono::seconds(2);  // from the reply 11 to detaching
    std::chrono::nanoseconds downTime = std::chrono::milliseconds(500);
};

}  // namespace updater::emulator
