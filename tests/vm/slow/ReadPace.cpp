/*
 * Turns byte counts into the earliest time for the next read: Took adds each read's Cost to next_,
 * which NextReadAt then reports.
 */
#include "ReadPace.h"

#include <algorithm>

namespace vmtest {
namespace {

std::chrono::nanoseconds AtRate(std::uint64_t bytes, std::uint32_t bytesPerMs) {
    if (bytesPerMs == 0) return std::chrono::nanoseconds(0);
    // Multiplying first keeps fractions of a millisecond: 48 bytes at 5 per ms give 9.6 ms.
    return std::chrono::nanoseconds(bytes * 1'000'000 / bytesPerMs);
}

}  // namespace

ReadPace::Clock::time_point ReadPace::NextReadAt(Clock::time_point now) const {
    return started_ ? std::max(now, next_) : now;
}

std::chrono::nanoseconds ReadPace::Cost(std::uint64_t bytes) const {
    const bool allSlow = rates_.slowBytes == 0;
    const std::uint64_t slowLeft =
        allSlow ? bytes : (total_ < rates_.slowBytes ? rates_.slowBytes - total_ : 0);
    // With slowBytes 100 and total_ 90, 30 bytes split into 10 slow and 20 at the later rate.
    const std::uint64_t slow = std::min(bytes, slowLeft);
    return AtRate(slow, rates_.slowBytesPerMs) + AtRate(bytes - slow, rates_.thenBytesPerMs);
}

void ReadPace::Took(std::uint64_t bytes, Clock::time_point startedAt) {
    const Clock::time_point from = started_ ? std::max(next_, startedAt) : startedAt;
    next_ = from + Cost(bytes);
    started_ = true;
    total_ += bytes;
}

}  // namespace vmtest
