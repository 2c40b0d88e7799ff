// The names a package must carry, slot by slot. Slots 5 to 8 are unnamed.
#pragma once

#include <array>

#include "PackageLayout.h"

namespace updater {

// Twelve characters and a terminating zero.
using SectionName = std::array<char, packageLayout::sectionNameLength + 1>;
// Four characters and a terminating zero.
using ShortName = std::array<char, packageLayout::shortNameLength + 1>;
using HeaderText = std::array<char, 100>;

inline constexpr std::array<SectionName, sectionSlotCount> sectionNameTable = {{
    {"KIVUP716INFO"},
    {"KIVUP716BOOT"},
    {"KIVUP716PRST"},
    {"KIVUP716FILE"},
    {"KIVUP716MAIN"},
    {},
    {},
    {},
    {},
}};

inline constexpr std::array<ShortName, sectionSlotCount> shortNameTable = {{
    {"INFO"},
    {"BOOT"},
    {"PRST"},
    {"FILE"},
    {"MAIN"},
    {},
    {},
    {},
    {},
}};

// Only the first 16 characters are ever compared.
inline constexpr HeaderText packageHeaderText = {"P716 System Data"};

}  // namespace updater
