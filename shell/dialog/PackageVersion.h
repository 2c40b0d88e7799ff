// The version code of the firmware package the program carries, as text.
#pragma once

#include <string>

#include "update/RunSetup.h"

namespace updater::shell {

// "0x12 (18)", or "unknown" when the package does not parse.
std::string PackageVersionText(const PackageLookup& findPackage = FindPackageResource);

}  // namespace updater::shell
