#include "shell/demo/DemoDevice.h"

#include "emulator/FlashMemory.h"
#include "emulator/OldFirmware.h"
#include "shell/PortScan.h"

namespace updater::shell {
namespace {

// A USB cable's own delay; none when the link has no limit either.
constexpr std::chrono::microseconds demoLinkLatency{1000};

}  // namespace

DemoDevice::DemoDevice(DemoSettings settings) : settings_(std::move(settings)) {
    const bool limited = settings_.linkBytesPerSecond > 0;
    bus_.SetLinkModel({limited ? settings_.linkBytesPerSecond : 0,
                       limited ? demoLinkLatency : std::chrono::microseconds(0)});
}

DemoDevice::~DemoDevice() {
    devices_.clear();  // before the bus they are attached to
}

bool DemoDevice::Attach(int instanceNumber) {
    const int number = static_cast<int>(devices_.size()) + 1;
    // The third known name is the one that carries the series' own name.
    auto device =
        std::make_unique<emulator::EmulatedDevice>(bus_, ExpectedPortNames(instanceNumber)[2]);
    device->PresetFlash(0, emulator::OldFirmwareImage());
    device->SetFlashTiming({std::chrono::nanoseconds(0), settings_.flashTimePerByte});
    device->SetMode(settings_.startMode);
    device->SetRestartTiming({std::chrono::seconds(2), std::chrono::milliseconds(500)});
    for (std::size_t i = 0; i < settings_.faults.size(); ++i) {
        const int target = i < settings_.faultDevices.size() ? settings_.faultDevices[i] : 0;
        if (target == 0 || target == number) {
            device->AddFault(settings_.faults[i]);
        }
    }
    devices_.push_back(std::move(device));
    return devices_.back()->Attach();
}

std::vector<std::uint8_t> DemoDevice::FlashContents(std::size_t index) const {
    if (index >= devices_.size()) {
        return emulator::OldFirmwareImage();
    }
    return devices_[index]->ReadFlash(0, emulator::FlashMemory::size)
        .value_or(std::vector<std::uint8_t>{});
}

}  // namespace updater::shell
