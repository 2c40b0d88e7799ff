// When the virtual bus's messages arrive: each direction's cable carries one
// message after another at the link model's rate, and each then takes the
// model's latency. Used under the bus's lock.
#pragma once

#include <chrono>
#include <cstddef>

#include "midi/virtual/CableTiming.h"
#include "midi/virtual/VirtualBusDeviceSide.h"

namespace updater::midi {

class LinkSchedule {
  public:
    using Clock = std::chrono::steady_clock;

    void SetModel(LinkModel model) { link = model; }
    LinkModel Model() const { return link; }
    // When a message of `bytes` sent now arrives.
    Clock::time_point ToHost(std::size_t bytes) {
        return toHost.Schedule(link, bytes, Clock::now());
    }
    Clock::time_point ToDevice(std::size_t bytes) {
        return toDevice.Schedule(link, bytes, Clock::now());
    }

  private:
    LinkModel link;
    CableTiming<Clock::time_point> toHost;
    CableTiming<Clock::time_point> toDevice;
};

}  // namespace updater::midi
