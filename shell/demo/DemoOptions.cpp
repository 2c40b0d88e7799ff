/*
 * Moves what the emulator's option reader has parsed into the demo's settings, leaving the link
 * rate as it was.
 */
#include "shell/demo/DemoOptions.h"

namespace updater::shell {

std::string TakeDemoOptions(const DemoOptionReader& reader, DemoSettings& settings) {
    const emulator::DeviceOptions& shaped = reader.Options();
    settings.startMode = shaped.startMode;
    settings.flashTimePerByte = shaped.flashTimePerByte;
    settings.faults = shaped.faults;
    settings.faultDevices = shaped.faultDevices;
    return shaped.flashOutPath;
}

}  // namespace updater::shell
