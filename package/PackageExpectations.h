#pragma once

#include <array>
#include <cstdint>

#include "NameTables.h"

namespace updater {

// The four bytes the device reports in its reply to QueryDeviceInfo.
using BootTag = std::array<std::uint8_t, packageLayout::bootTagSize>;

// What the update run expects of a package: the device's boot tag and copies
// of the constant name tables.
struct PackageExpectations {
    BootTag bootTag;
    std::array<SectionName, sectionSlotCount> sectionNames;
    HeaderText headerText;
    std::array<ShortName, sectionSlotCount> shortNames;
};

constexpr PackageExpectations MakePackageExpectations(const BootTag& bootTag) {
    return PackageExpectations{bootTag, sectionNameTable, packageHeaderText, shortNameTable};
}

}  // namespace updater
