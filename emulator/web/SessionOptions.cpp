/*
 * Turns the numbers and fault text of a web page into session settings. Checks run in order and
 * stop at the first failure, so a caller gets one error at a time, beside settings left at their
 * defaults.
 */
#include "emulator/web/SessionOptions.h"

#include <cmath>

#include "emulator/options/DeviceOptions.h"
#include "emulator/options/FaultList.h"

namespace updater::emulator {
namespace {

// A USB cable's own delay, as the demo's; none when the link has no limit either.
constexpr std::chrono::microseconds linkLatency{1000};

// A fraction fails because its floor differs: 1.5 against 1. NaN and infinity fail at the first
// test.
bool WholeInRange(double value, double max) {
    return std::isfinite(value) && value >= 0 && value <= max && value == std::floor(value);
}

SessionSetup Failed(std::string error) {
    SessionSetup setup;
    setup.error = std::move(error);
    return setup;
}

}  // namespace

SessionSetup MakeSessionSettings(const SessionOptions& options) {
    if (!WholeInRange(options.linkBytesPerSecond, static_cast<double>(maxLinkBytesPerSecond))) {
        return Failed("linkBytesPerSecond must be a whole number from 0 to " +
                      std::to_string(maxLinkBytesPerSecond));
    }
    if (!WholeInRange(options.flashUsPerByte, maxFlashMicrosecondsPerByte)) {
        return Failed("flashUsPerByte must be a whole number from 0 to " +
                      std::to_string(maxFlashMicrosecondsPerByte));
    }
    // The length is checked before parsing, so the parser's work is bounded.
    if (options.faults.size() > maxOptionValueLength) {
        return Failed("faults: longer than " + std::to_string(maxOptionValueLength) +
                      " characters");
    }
    SessionSetup setup;
    if (!options.faults.empty()) {
        FaultList list = ParseFaultList(options.faults);
        if (!list.error.empty()) {
            return Failed(std::move(list.error));
        }
        setup.settings.faults = std::move(list.faults);
    }
    // A rate of 0 removes the latency too: 75,000 gives 1000 us, 0 gives 0 us.
    const bool limited = options.linkBytesPerSecond > 0;
    setup.settings.link = {options.linkBytesPerSecond,
                           limited ? linkLatency : std::chrono::microseconds(0)};
    // The cast loses nothing, since the range check admitted whole numbers only.
    setup.settings.flash.perWrittenByte =
        std::chrono::microseconds(static_cast<long>(options.flashUsPerByte));
    setup.settings.startMode = options.startMode;
    return setup;
}

}  // namespace updater::emulator
