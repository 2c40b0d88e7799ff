// What the device does with one host message once the faults aimed at it are
// applied: the part of carrying a message out that needs no transport and no
// clock, shared by every attachment of the emulated device (the threaded one
// on the virtual bus, the single-threaded session of the web build).
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "emulator/DeviceModel.h"
#include "emulator/FaultPlan.h"

namespace updater::emulator {

struct MessageStep {
    bool dropped = false;  // lost: no effect, no reply
    bool detach = false;   // the ports vanish instead of an answer
    std::optional<std::chrono::nanoseconds> comeBackAfter;  // detach: none = stays away
    // The device's own messages, sent at once, ahead of the reply, in the
    // order their faults were added.
    std::vector<Bytes> interjections;
    Bytes reply;                        // empty: the device stays silent
    std::chrono::nanoseconds busy{0};   // flash time, from when the device is free
    std::chrono::nanoseconds delay{0};  // injected: after `busy`, keeps nothing busy
    bool restartRequested = false;
};

// Takes the faults aimed at `message` from `faults` and carries it out on
// `model` unless they say otherwise.
MessageStep CarryOut(DeviceModel& model, FaultPlan& faults, Bytes message);

// When the reply of `step`, carried out at `now`, leaves the device: its
// flash time runs from when the device is free, and `busyUntil` moves on by
// it; an injected delay adds to that alone, so a delayed reply can leave
// after later ones.
template <class TimePoint>
TimePoint ReplyTime(const MessageStep& step, TimePoint now, TimePoint& busyUntil) {
    const TimePoint start = std::max(now, busyUntil);
    busyUntil = start + step.busy;
    return busyUntil + step.delay;
}

}  // namespace updater::emulator
