/*
 * Builds the slot claimer on a newly opened slot directory, whose descriptor it takes over.
 */
#include "shell/slots/LockFileSlotClaimer.h"
#include "shell/slots/SystemSlotClaimer.h"

namespace updater::shell {

std::unique_ptr<SlotClaimer> MakeSystemSlotClaimer() {
    return std::make_unique<LockFileSlotClaimer>(OpenUserSlotDirectory());
}

}  // namespace updater::shell
