// The demonstration setup: one emulated device on an in-process MIDI bus, so
// that the whole update can be watched without hardware. The device starts in
// normal mode, asks to be restarted, comes back about two seconds later and
// then takes the update over a cable of about 75,000 bytes per second.
#pragma once

#include <memory>
#include <string>

#include "emulator/EmulatedDevice.h"
#include "midi/virtual/VirtualBus.h"

namespace updater::shell {

inline constexpr double demoLinkBytesPerSecond = 75'000;

class DemoDevice {
  public:
    DemoDevice();
    ~DemoDevice();
    DemoDevice(const DemoDevice&) = delete;
    DemoDevice& operator=(const DemoDevice&) = delete;

    // Plugs the device in under the series name that instance
    // `instanceNumber` looks for ("KIVU RX Tandem Series" for instance 1).
    bool Attach(int instanceNumber);

    midi::VirtualBus& Bus() { return bus_; }
    emulator::EmulatedDevice* Device() { return device_.get(); }

  private:
    midi::VirtualBus bus_;
    std::unique_ptr<emulator::EmulatedDevice> device_;
};

}  // namespace updater::shell
