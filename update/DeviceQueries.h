// The two single exchanges before an update: the device's boot tag, and
// whether it accepts the package's version. Neither shows anything.
#pragma once

#include <cstdint>

#include "PackageExpectations.h"
#include "update/RunSetup.h"

namespace updater {

// 0 with `bootTag` set from the device's reply; -1 on a time-out, an abort or
// a reply the run cannot use (bootTag then untouched).
int ReadDeviceInfo(RunSetup& run, BootTag& bootTag);

// 0 when the device answers CheckVersion with status 0, -1 otherwise.
int ConfirmVersion(RunSetup& run, std::uint8_t versionCode);

}  // namespace updater
