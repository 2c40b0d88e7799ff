// Every time limit, pause and retry count of an update run, in one place.
// The program always runs with `updateTiming`; tests run the same code with
// the times scaled down.
#pragma once

#include <chrono>

namespace updater {

struct UpdateTiming {
    using ms = std::chrono::milliseconds;

    ms identityLimit{30'000};        // IdentityRequest
    ms sessionLimit{30'000};         // OpenSession
    ms deviceInfoLimit{60'000};      // QueryDeviceInfo
    ms versionLimit{60'000};         // CheckVersion
    ms startUpdateLimit{30'000};     // StartUpdate
    ms finishUpdateLimit{30'000};    // FinishUpdate
    ms eraseLimit{60'000};           // each EraseRange
    ms writeBlockLimit{1'000};       // each WriteBlock
    ms resendPause{100};             // before an erase or a block is sent again
    ms pauseBeforePlan{500};         // after StartUpdate was accepted
    ms pauseBeforeCompleted{2'000};  // after FinishUpdate was answered

    int maxEraseSends = 7;   // the first and 6 resends; a time-out is not resent
    int maxBlockSends = 32;  // the first and 31 resends
};

inline constexpr UpdateTiming updateTiming{};

// The same timing with every time divided by `divisor` (at least 1 ms each);
// the retry counts stay.
constexpr UpdateTiming ScaledDown(const UpdateTiming& timing, int divisor) {
    const auto scale = [divisor](UpdateTiming::ms t) {
        const auto scaled = t / divisor;
        return scaled < UpdateTiming::ms{1} ? UpdateTiming::ms{1} : scaled;
    };
    UpdateTiming s = timing;
    s.identityLimit = scale(timing.identityLimit);
    s.sessionLimit = scale(timing.sessionLimit);
    s.deviceInfoLimit = scale(timing.deviceInfoLimit);
    s.versionLimit = scale(timing.versionLimit);
    s.startUpdateLimit = scale(timing.startUpdateLimit);
    s.finishUpdateLimit = scale(timing.finishUpdateLimit);
    s.eraseLimit = scale(timing.eraseLimit);
    s.writeBlockLimit = scale(timing.writeBlockLimit);
    s.resendPause = scale(timing.resendPause);
    s.pauseBeforePlan = scale(timing.pauseBeforePlan);
    s.pauseBeforeCompleted = scale(timing.pauseBeforeCompleted);
    return s;
}

}  // namespace updater
