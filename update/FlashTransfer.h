// Carrying out the update plan: each range erased with EraseRange, each write
// range sent in acknowledged blocks of 4,096 bytes, with the step counter,
// the progress bar and the status line. A failure shows its error box and
// hands the controls back; an abort returns at once without either.
#pragma once

#include <cstdint>
#include <optional>

#include "UpdatePlan.h"
#include "update/RunEnding.h"
#include "update/UpdateSession.h"

namespace updater {

inline constexpr std::uint32_t writeBlockSize = 4'096;
// Progress range of an erase; the bar shows 1 while it runs and 10 when done.
inline constexpr std::int32_t eraseProgressRange = 10;

// Each returns nothing on success, and on failure or abort how the run ends
// (its box, if any, has been shown).
std::optional<RunEnding> EraseFlash(UpdateSession& session, std::uint32_t flashAddress,
                                    std::uint32_t flashLength);
std::optional<RunEnding> WriteFlash(UpdateSession& session, std::uint32_t flashAddress,
                                    std::uint32_t flashLength, const std::uint8_t* data);
// Runs every row of the run's `plan` in order; the first failing row stops it.
std::optional<RunEnding> RunPlan(UpdateSession& session, const UpdatePlan& plan);

}  // namespace updater
