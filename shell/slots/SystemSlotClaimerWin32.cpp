/*
 * Supplies named mutexes as the instance slots, which need no directory or other setup.
 */
#include "shell/slots/NamedMutexSlotClaimer.h"
#include "shell/slots/SystemSlotClaimer.h"

namespace updater::shell {

std::unique_ptr<SlotClaimer> MakeSystemSlotClaimer() {
    return std::make_unique<NamedMutexSlotClaimer>();
}

}  // namespace updater::shell
