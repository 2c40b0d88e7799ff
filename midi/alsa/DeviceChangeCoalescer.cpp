/*
 * Keeps only the first and last time of a burst and derives the due time from them; it has no
 * lock, so callers must serialise their calls.
 */
#include "midi/alsa/DeviceChangeCoalescer.h"

#include <algorithm>

namespace updater::midi::alsa {

void DeviceChangeCoalescer::Note(Clock::time_point now) {
    if (!pending) {
        pending = true;
        first = now;
    }
    last = now;
}

std::optional<DeviceChangeCoalescer::Clock::duration> DeviceChangeCoalescer::TimeUntilDue(
    Clock::time_point now) const {
    if (!pending) return std::nullopt;
    // With 50 ms quiet and 500 ms longest, notes at 0 and 30 ms are due at 80; a stream last noted
    // at 480 is due at 500, not 530.
    const Clock::time_point due = std::min(last + quiet, first + longest);
    return std::max(Clock::duration::zero(), due - now);
}

bool DeviceChangeCoalescer::TakeDue(Clock::time_point now) {
    const auto left = TimeUntilDue(now);
    if (!left || *left > Clock::duration::zero()) return false;
    pending = false;
    return true;
}

}  // namespace updater::midi::alsa
