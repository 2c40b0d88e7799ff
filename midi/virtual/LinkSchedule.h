// When the virtual bus's messages arrive: each direction's cable carries one
// message after another at the link model's rate, and each then takes the
// model's latency. Used under the bus's lock.
#pragma once

#include <chrono>
#include <cstddef>

#include "midi/virtual/VirtualBusDeviceSide.h"

namespace updater::midi {

class LinkSchedule {
  public:
    using Clock = std::chrono::steady_clock;

    void SetModel(LinkModel model) { link = model; }
    LinkModel Model() const { return link; }
    // When a message of `bytes` sent now arrives.
    Clock::time_point ToHost(std::size_t bytes) { return Schedule(toHost, bytes); }
    Clock::time_point ToDevice(std::size_t bytes) { return Schedule(toDevice, bytes); }

  private:
    // When the cable is next free, and its last delivery time.
    struct Wire {
        Clock::time_point freeAt{};
        Clock::time_point lastDue{};
    };

    Clock::time_point Schedule(Wire& wire, std::size_t bytes);

    LinkModel link;
    Wire toHost;
    Wire toDevice;
};

}  // namespace updater::midi
