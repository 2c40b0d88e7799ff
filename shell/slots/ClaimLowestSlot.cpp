/*
 * Asks for the titles numbered from 1 upwards and stops at the first one granted.
 */
#include "shell/InstanceTitle.h"
#include "shell/slots/SlotClaimer.h"

namespace updater::shell {

int ClaimLowestSlot(SlotClaimer& claimer) {
    for (int n = 1; n <= maxInstanceCount; ++n) {
        if (claimer.TryClaim(InstanceTitle(n))) {
            return n;
        }
    }
    return 0;
}

}  // namespace updater::shell
