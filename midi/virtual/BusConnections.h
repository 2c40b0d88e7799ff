// The virtual bus's connections: what OpenInput and OpenOutput hand out. They
// keep their state under the bus's lock and leave the work to the bus.
#pragma once

#include "midi/SysExAssembler.h"
#include "midi/virtual/VirtualBus.h"

namespace updater::midi {

// An open input: the bus hands it what its device sends, as bytes, and its
// assembler passes the complete messages on.
class VirtualBus::BusInput final : public InputConnection {
  public:
    BusInput(VirtualBus& bus, DeviceHandle device, InputSink& sink)
        : bus(bus), device(device), assembler(sink) {}
    ~BusInput() override { bus.CloseInput(*this); }

    VirtualBus& bus;
    const DeviceHandle device;
    bool deviceGone = false;    // under the bus's lock
    SysExAssembler assembler;   // the input lane's
};

class VirtualBus::BusOutput final : public OutputConnection {
  public:
    BusOutput(VirtualBus& bus, DeviceHandle device) : bus(bus), device(device) {}
    ~BusOutput() override { bus.CloseOutput(*this); }
    SendResult Send(std::span<const std::uint8_t> message, SendClock::time_point deadline) override {
        return bus.Send(*this, message, deadline);
    }
    void Abort() override { bus.Abort(*this); }

    VirtualBus& bus;
    const DeviceHandle device;
    bool deviceGone = false;  // under the bus's lock
    bool aborted = false;     // under the bus's lock
};

}  // namespace updater::midi
