// Carrying out the update plan: each range erased with EraseRange, each write
// range sent in acknowledged blocks of 4,096 bytes, with the step counter,
// the progress and the status line told to the run's observer. A failure or
// an abort returns how the run ends; nothing is shown here.
#pragma once

#include <cstdint>
#include <optional>

#include "UpdatePlan.h"
#include "update/RunEnding.h"
#include "update/RunSetup.h"

namespace updater {

inline constexpr std::uint32_t writeBlockSize = 4'096;
// Progress range of an erase; the bar shows 1 while it runs and 10 when done.
inline constexpr std::int32_t eraseProgressRange = 10;

// The whole plan's firmware bytes: acknowledged so far, and in all.
struct PlanTally {
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
};

// Each returns nothing on success, and on failure or abort how the run ends.
std::optional<RunEnding> EraseFlash(RunSetup& run, PlanTally& tally, std::uint32_t flashAddress,
                                    std::uint32_t flashLength);
std::optional<RunEnding> WriteFlash(RunSetup& run, PlanTally& tally, std::uint32_t flashAddress,
                                    std::uint32_t flashLength, const std::uint8_t* data);
// Runs every row of the run's `plan` in order; the first failing row stops it.
std::optional<RunEnding> RunPlan(RunSetup& run, const UpdatePlan& plan);

// The bytes the write rows of `plan` send.
std::uint64_t PlanWriteBytes(const UpdatePlan& plan);

}  // namespace updater
