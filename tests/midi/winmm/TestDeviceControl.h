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
