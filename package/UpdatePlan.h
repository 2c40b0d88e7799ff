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
using UpdatePlan = std::array<PlanStep, planRowCount>;

// The program-wide plan, written and read on the update worker thread only.
extern UpdatePlan updatePlan;

// Rebuilds `plan` from all-zero rows out of the slots of a successful parse
// and returns the step count (the number of non-empty rows).
int buildUpdatePlan(std::span<const PackageSection, sectionSlotCount> sections, UpdatePlan& plan);

// The same, into the program-wide plan.
int buildUpdatePlan(std::span<const PackageSection, sectionSlotCount> sections);

}  // namespace updater
