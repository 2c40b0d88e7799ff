// A boot tag for a run whose device did not report one: it differs from the
// last four bytes of the package's BOOT section, so that the parser selects a
// present BOOT section and the run can tell that there is one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PackageExpectations.h"

namespace updater {

// `image` holds the package's `length` bytes. Only what lies within them is
// read; without a readable BOOT section the tag is all zero.
BootTag UnmatchedBootTag(const std::uint8_t* image, std::size_t length);

}  // namespace updater
