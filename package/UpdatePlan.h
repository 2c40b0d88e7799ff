// The erase and write steps that carry a validated package into flash:
// INFO is erased first and written last, every other selected section is
// erased and then written, in slot order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "PackageLayout.h"
#include "PackageSection.h"

namespace updater {

inline constexpr std::uint32_t planStepEmpty = 0;
inline constexpr std::uint32_t planStepErase = 1;
inline constexpr std::uint32_t planStepWrite = 2;

// The erase row and the write row of one section carry the same operands.
struct PlanStep {
    std::uint32_t kind;
    std::uint32_t flashAddress;
    std::uint32_t flashLength;    // bytes erased, and bytes written
    std::uint32_t imageOffset;    // first payload byte in the image buffer
    std::uint32_t payloadLength;  // not read by the executor
};

inline constexpr std::size_t planRowCount = 18;
// A fixed table: each run keeps its own, built and carried out on its worker
// thread, so nothing is allocated for it.
using UpdatePlan = std::array<PlanStep, planRowCount>;

// Rebuilds `plan` from all-zero rows out of the slots of a successful parse
// and returns the step count (the number of non-empty rows).
int buildUpdatePlan(std::span<const PackageSection, sectionSlotCount> sections, UpdatePlan& plan);

}  // namespace updater
