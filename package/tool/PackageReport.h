#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include "PackageExpectations.h"

namespace updater::packaging {

// Prints header, directory, sections with their checksums, validity and the
// update plan that `bootTag` yields. Returns the result of parse.
std::int32_t PrintPackageInfo(std::ostream& out, const std::string& name,
                              std::span<const std::uint8_t> package, const BootTag& bootTag);

}  // namespace updater::packaging
