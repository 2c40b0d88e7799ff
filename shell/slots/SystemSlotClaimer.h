// The platform's own way of holding instance slots: lock files on Linux,
// named mutexes on Windows.
#pragma once

#include <memory>

#include "shell/slots/SlotClaimer.h"

namespace updater::shell {

std::unique_ptr<SlotClaimer> MakeSystemSlotClaimer();

}  // namespace updater::shell
