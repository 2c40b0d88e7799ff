// The whole update's percent and the time it has left, from the rate the
// device has taken the firmware at so far. Shared by every front-end that
// shows time left, so they all say the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace updater::session {

class TimeLeft {
  public:
    using Clock = std::chrono::steady_clock;

    // Each progress report of the run: firmware bytes done and in all. Fewer
    // done than before starts the measurement again (a new run).
    void Add(Clock::time_point now, std::uint64_t done, std::uint64_t total);

    // Whole percent of the firmware acknowledged, 0 to 100.
    int Percent() const;
    // The fraction done, 0 to 1.
    double Fraction() const;
    // Seconds left, rounded up; none until enough has been measured.
    std::optional<std::int64_t> SecondsLeft() const;

  private:
    void Reset() { *this = TimeLeft(); }

    std::optional<Clock::time_point> firstAt_;
    std::uint64_t firstDone_ = 0;
    Clock::time_point lastAt_{};
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
};

// "about 8 s left", "about 2 min left"; empty for none.
std::string TimeLeftText(std::optional<std::int64_t> seconds);

}  // namespace updater::session
