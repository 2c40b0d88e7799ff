// The demonstration setup: one emulated device on an in-process MIDI bus, so
// that the whole update can be watched without hardware. By default the
// device holds an older firmware, starts in normal mode, asks to be
// restarted, comes back about two seconds later and then takes the update
// over a cable of about 75,000 bytes per second, its flash busy 1 us per
// written byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "midi/virtual/VirtualBus.h"

namespace updater::shell {

inline constexpr double demoLinkBytesPerSecond = 75'000;

struct DemoSettings {
    double linkBytesPerSecond = demoLinkBytesPerSecond;  // 0: no link delay at all
    std::chrono::microseconds flashTimePerByte{1};
    emulator::DeviceMode startMode = emulator::DeviceMode::normal;
    std::vector<emulator::Fault> faults;  // aimed from the device's first message on
};

class DemoDevice {
  public:
    explicit DemoDevice(DemoSettings settings = {});
    ~DemoDevice();
    DemoDevice(const DemoDevice&) = delete;
    DemoDevice& operator=(const DemoDevice&) = delete;

    // Plugs the device in under the series name that instance
    // `instanceNumber` looks for ("KIVU RX Tandem Series" for instance 1).
    bool Attach(int instanceNumber);

    midi::VirtualBus& Bus() { return bus_; }
    emulator::EmulatedDevice* Device() { return device_.get(); }

    // The device's whole flash as it is now; the old firmware while the
    // device was never plugged in.
    std::vector<std::uint8_t> FlashContents() const;

  private:
    DemoSettings settings_;
    midi::VirtualBus bus_;
    std::unique_ptr<emulator::EmulatedDevice> device_;
};

}  // namespace updater::shell
