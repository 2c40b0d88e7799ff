// Carrying out the update plan: each range erased with EraseRange, each write
// range sent in acknowledged blocks of 4,096 bytes, with the step counter,
// the progress bar and the status line. A failure shows its error box and
// hands the controls back; an abort returns at once without either.
#pragma once

#include <cstdint>

#include "UpdatePlan.h"
#include "update/UpdateSession.h"

namespace updater {

inline constexpr std::uint32_t writeBlockSize = 4'096;
// Progress range of an erase; the bar shows 1 while it runs and 10 when done.
inline constexpr std::int32_t eraseProgressRange = 10;

// Each returns 0 on success and -1 on failure or abort.
int EraseFlash(UpdateSession& session, std::uint32_t flashAddress, std::uint32_t flashLength);
int WriteFlash(UpdateSession& session, std::uint32_t flashAddress, std::uint32_t flashLength,
               const std::uint8_t* data);
// Runs every row of `plan` in order; the first failing row stops it.
int RunPlan(UpdateSession& session, const UpdatePlan& plan);

}  // namespace updater
