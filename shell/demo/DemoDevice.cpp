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
    device_.reset();  // before the bus it is attached to
}

bool DemoDevice::Attach(int instanceNumber) {
    if (device_) {
        return false;
    }
    // The third known name is the one that carries the series' own name.
    device_ =
        std::make_unique<emulator::EmulatedDevice>(bus_, ExpectedPortNames(instanceNumber)[2]);
    device_->PresetFlash(0, emulator::OldFirmwareImage());
    device_->SetFlashTiming({std::chrono::nanoseconds(0), settings_.flashTimePerByte});
    device_->SetMode(settings_.startMode);
    device_->SetRestartTiming({std::chrono::seconds(2), std::chrono::milliseconds(500)});
    for (const emulator::Fault& fault : settings_.faults) {
        device_->AddFault(fault);
    }
    return device_->Attach();
}

std::vector<std::uint8_t> DemoDevice::FlashContents() const {
    if (!device_) {
        return emulator::OldFirmwareImage();
    }
    return device_->ReadFlash(0, emulator::FlashMemory::size).value_or(std::vector<std::uint8_t>{});
}

}  // namespace updater::shell
