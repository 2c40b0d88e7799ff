// How long a send may take before it counts as lost: several times what the
// slowest link would need for the message, and never less than a few seconds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace updater::midi {

// A classic 31,250-baud MIDI cable: ten bits per byte.
inline constexpr std::uint64_t kSlowestLinkBytesPerSecond = 3125;
inline constexpr std::uint64_t kSendWaitMargin = 4;
inline constexpr std::chrono::microseconds kSendWaitMinimum = std::chrono::seconds(5);

constexpr std::chrono::microseconds SendWaitBound(std::size_t length) {
    const std::chrono::microseconds needed(static_cast<std::uint64_t>(length) * kSendWaitMargin *
                                           1'000'000 / kSlowestLinkBytesPerSecond);
    return std::max(kSendWaitMinimum, needed);
}

}  // namespace updater::midi
