#include "shell/demo/DemoDevice.h"

#include <chrono>

#include "shell/PortScan.h"

namespace updater::shell {

DemoDevice::DemoDevice() {
    bus_.SetLinkModel({demoLinkBytesPerSecond, std::chrono::milliseconds(1)});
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
    device_->SetMode(emulator::DeviceMode::normal);
    device_->SetRestartTiming({std::chrono::seconds(2), std::chrono::milliseconds(500)});
    return device_->Attach();
}

}  // namespace updater::shell
