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
    // For each fault: the device it is for, by its attach order from 1; 0 or
    // missing for every device.
    std::vector<int> faultDevices;
};

class DemoDevice {
  public:
    explicit DemoDevice(DemoSettings settings = {});
    ~DemoDevice();
    DemoDevice(const DemoDevice&) = delete;
    DemoDevice& operator=(const DemoDevice&) = delete;

    // Plugs a device in under the series name that instance
    // `instanceNumber` looks for ("KIVU RX Tandem Series" for instance 1).
    // Each call adds one more device, with its own cable, on the same bus.
    bool Attach(int instanceNumber);

    midi::VirtualBus& Bus() { return bus_; }
    // The first device attached, or null.
    emulator::EmulatedDevice* Device() { return devices_.empty() ? nullptr : devices_[0].get(); }

    // Device `index`'s whole flash (in attach order from 0) as it is now; the
    // old firmware while that device was never plugged in.
    std::vector<std::uint8_t> FlashContents(std::size_t index = 0) const;

  private:
    DemoSettings settings_;
    midi::VirtualBus bus_;
    std::vector<std::unique_ptr<emulator::EmulatedDevice>> devices_;
};

}  // namespace updater::shell
