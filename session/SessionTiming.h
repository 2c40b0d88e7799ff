// Times of a session's own: how long a device that asked to be restarted is
// given to settle before its ports are looked for, with the run's times.
#pragma once

#include <algorithm>
#include <chrono>

#include "update/UpdateTiming.h"

namespace updater::session {

inline constexpr std::chrono::milliseconds restartSettleTime{5'000};

struct SessionTiming {
    std::chrono::milliseconds restartSettle = restartSettleTime;
    UpdateTiming update = updateTiming;
};

// The same with every time divided by `divisor`, for tests.
constexpr SessionTiming ScaledDown(const SessionTiming& timing, int divisor) {
    return {std::max(timing.restartSettle / divisor, std::chrono::milliseconds(1)),
            updater::ScaledDown(timing.update, divisor)};
}

}  // namespace updater::session
