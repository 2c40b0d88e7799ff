// When the virtual bus's messages arrive: each device has its own cable, whose
// two directions each carry one message after another at the link model's
// rate, each then taking the model's latency. Used under the bus's lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>

#include "midi/virtual/CableTiming.h"
#include "midi/virtual/VirtualBusDeviceSide.h"

namespace updater::midi {

class LinkSchedule {
  public:
    using Clock = std::chrono::steady_clock;
    using DeviceHandle = VirtualBusDeviceSide::DeviceHandle;

    void SetModel(LinkModel model) { link = model; }
    LinkModel Model() const { return link; }
    // When a message of `bytes` sent now on `device`'s cable arrives.
    Clock::time_point ToHost(DeviceHandle device, std::size_t bytes) {
        return cables[device].toHost.Schedule(link, bytes, Clock::now());
    }
    Clock::time_point ToDevice(DeviceHandle device, std::size_t bytes) {
        return cables[device].toDevice.Schedule(link, bytes, Clock::now());
    }
    // The device is gone: its cable goes with it.
    void Forget(DeviceHandle device) { cables.erase(device); }

  private:
    struct Cable {
        CableTiming<Clock::time_point> toHost;
        CableTiming<Clock::time_point> toDevice;
    };
    LinkModel link;
    std::map<DeviceHandle, Cable> cables;
};

}  // namespace updater::midi
