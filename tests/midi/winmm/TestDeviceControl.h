// Steering the emulated device behind the tests' own winmm.dll, through the
// one function it exports besides WinMM's.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "midi/winmm/SystemLibrary.h"
#include "midi/winmm/WinmmLibrary.h"

namespace updater::midi::winmm {

// The command's answer; -1 also when the loaded winmm.dll is not the tests' own.
inline int TestDeviceControl(const std::string& command) {
    int(WINAPI * control)(const char*) = nullptr;
    if (!ResolveFunction(WinmmLibrary::System().Module(), "kivuTestDevice", control)) return -1;
    return control(command.c_str());
}

// Every way of the device's ports back as a test finds them: no link delay,
// no held headers or callbacks, one client a port, whole buffers, input that
// waits for a buffer, ports listed at once. False when one was refused.
inline bool RestoreTestDeviceDefaults() {
    bool restored = true;
    for (const char* command :
         {"link-rate 0", "hold-past-reset 0", "hold-at-unprepare 0", "hold-input-callbacks off",
          "multi-client off", "input-piece-bytes 0", "input-when-dry wait",
          "restart-late-ports 0"}) {
        restored = TestDeviceControl(command) == 0 && restored;
    }
    return restored;
}

// Polls `condition` until it holds or `limit` has passed.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace updater::midi::winmm
