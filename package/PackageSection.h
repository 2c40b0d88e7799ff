#pragma once

#include <cstdint>

#include "NameTables.h"

namespace updater {

// One directory slot as the parser leaves it. After validation a selected
// slot's fileOffset and length describe its payload, not its whole section.
struct PackageSection {
    std::uint32_t fileOffset;
    std::uint32_t length;
    std::uint32_t flashAddress;
    std::uint32_t flashLength;
    std::int32_t selected;  // 1: validated, goes into the plan
    SectionName name;       // the slot's expected section name, zero-terminated
};

}  // namespace updater
