// Times of a session's own: how long a device that asked to be restarted is
// given to settle before its ports are looked for, and how long they are
// looked for when they come late, with the run's times.
#pragma once

#include <algorithm>
#include <chrono>

#include "update/UpdateTiming.h"

namespace updater::session {

inline constexpr std::chrono::milliseconds restartSettleTime{5'000};

struct SessionTiming {
    std::chrono::milliseconds restartSettle = restartSettleTime;
    UpdateTiming update = updateTiming;
    // A system may show a restarted device's ports seconds after telling of
    // the device, with no word when they come: a scan after the settle time
    // that finds them missing is made again this often...
    std::chrono::milliseconds lateScanInterval{1'000};
    // ...until this long after the device-change notice.
    std::chrono::milliseconds lateScanLimit{60'000};
};

// The same with every time divided by `divisor`, for tests.
constexpr SessionTiming ScaledDown(const SessionTiming& timing, int divisor) {
    const auto scale = [divisor](std::chrono::milliseconds t) {
        return std::max(t / divisor, std::chrono::milliseconds(1));
    };
    return {scale(timing.restartSettle), updater::ScaledDown(timing.update, divisor),
            scale(timing.lateScanInterval), scale(timing.lateScanLimit)};
}

}  // namespace updater::session
