// Turns a burst of announcements (a USB device brings its client and ports,
// a restart takes them away and back) into one device-change notification:
// it is due once the announcements have been quiet for a while, or at the
// latest some time after the first, so a steady stream still gets through.
#pragma once

#include <chrono>
#include <optional>

namespace updater::midi::alsa {

class DeviceChangeCoalescer {
  public:
    using Clock = std::chrono::steady_clock;

    DeviceChangeCoalescer(Clock::duration quiet, Clock::duration longest)
        : quiet(quiet), longest(longest) {}

    // A client or port came or went.
    void Note(Clock::time_point now);
    // How long until a notification is due (zero when it is); none when
    // nothing is pending.
    std::optional<Clock::duration> TimeUntilDue(Clock::time_point now) const;
    // True once per burst, when its notification is due; it is then no
    // longer pending.
    bool TakeDue(Clock::time_point now);

  private:
    const Clock::duration quiet;
    const Clock::duration longest;
    bool pending = false;
    Clock::time_point first{};
    Clock::time_point last{};
};

}  // namespace updater::midi::alsa
