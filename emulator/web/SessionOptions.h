// The options a web page gives its emulated device, checked and turned into
// the session's settings. The defaults are the demo's: normal mode, a cable
// of 75,000 bytes/s with 1 ms latency, flash busy 1 us per written byte, the
// restart's 2 s and 0.5 s.
#pragma once

#include <cstdint>
#include <string>

#include "emulator/web/DeviceSession.h"

namespace updater::emulator {

struct SessionOptions {
    DeviceMode startMode = DeviceMode::normal;
    double linkBytesPerSecond = 75'000;  // 0: no link time at all
    double flashUsPerByte = 1;
    std::string faults;  // the --faults list; empty: none
};

struct SessionSetup {
    SessionSettings settings;
    std::string error;  // not empty: the options were not usable
};

SessionSetup MakeSessionSettings(const SessionOptions& options);

}  // namespace updater::emulator
