// How fast the device end takes the host's bytes: a slow rate for the first
// bytes, then another (or none). Each read is paid for after it: the next may
// start once the bytes taken so far have had their time. A pause earns no
// credit beyond the one read under way, so the host never gets a burst.
#pragma once

#include <chrono>
#include <cstdint>

namespace vmtest {

struct PaceRates {
    std::uint32_t slowBytesPerMs = 5;
    std::uint64_t slowBytes = 0;      // 0: the slow rate holds for every byte
    std::uint32_t thenBytesPerMs = 0;  // after slowBytes; 0: no limit
};

class ReadPace {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ReadPace(PaceRates rates) : rates_(rates) {}

    // When the next read may start, given that it is `now`.
    Clock::time_point NextReadAt(Clock::time_point now) const;
    // A read that started at `startedAt` took `bytes` bytes.
    void Took(std::uint64_t bytes, Clock::time_point startedAt);

    std::uint64_t Total() const { return total_; }

  private:
    // The time `bytes` more bytes cost from a total of `total_`.
    std::chrono::nanoseconds Cost(std::uint64_t bytes) const;

    PaceRates rates_;
    std::uint64_t total_ = 0;
    bool started_ = false;
    Clock::time_point next_{};
};

}  // namespace vmtest
