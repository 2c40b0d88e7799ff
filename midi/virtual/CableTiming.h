// One direction of the simulated cable: messages go one after another at the
// link model's rate, and each then takes the model's latency. Any clock's time
// points: the bus uses the steady clock, the emulator's single-threaded
// session its own explicit time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

#include "midi/virtual/VirtualBusDeviceSide.h"

namespace updater::midi {

template <class TimePoint>
class CableTiming {
  public:
    // When a message of `bytes` handed to the cable at `now` arrives.
    TimePoint Schedule(const LinkModel& link, std::size_t bytes, TimePoint now) {
        const TimePoint start = std::max(now, freeAt_);
        typename TimePoint::duration onWire{0};
        if (link.bytesPerSecond > 0) {
            onWire = std::chrono::duration_cast<typename TimePoint::duration>(
                std::chrono::duration<double>(static_cast<double>(bytes) / link.bytesPerSecond));
        }
        freeAt_ = start + onWire;
        // Never before the previous message: a shorter latency set meanwhile
        // must not let a later message overtake an earlier one.
        lastDue_ = std::max(freeAt_ + link.latency, lastDue_);
        return lastDue_;
    }

  private:
    TimePoint freeAt_{};   // when the cable is next free
    TimePoint lastDue_{};  // its last delivery time
};

}  // namespace updater::midi
