// Times of the dialog's own: how long a device that asked to be restarted is
// given to settle before its ports are looked for.
#pragma once

#include <algorithm>
#include <chrono>

#include "update/UpdateTiming.h"

namespace updater::shell {

inline constexpr std::chrono::milliseconds restartSettleTime{5'000};

struct DialogTiming {
    std::chrono::milliseconds restartSettle = restartSettleTime;
    UpdateTiming update = updateTiming;
};

// The same with every time divided by `divisor`, for tests.
constexpr DialogTiming ScaledDown(const DialogTiming& timing, int divisor) {
    return {std::max(timing.restartSettle / divisor, std::chrono::milliseconds(1)),
            updater::ScaledDown(timing.update, divisor)};
}

}  // namespace updater::shell
