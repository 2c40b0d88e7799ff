/*
 * Claims the lowest free instance slot and then either runs the dialog in it or shows a refusal;
 * both ways end with false.
 */
#include "shell/UpdaterApplication.h"

#include <utility>

#include "shell/InstanceTitle.h"

namespace updater::shell {

UpdaterApplication::UpdaterApplication(SlotClaimer& slotClaimer, AppFrontEnd& frontEnd,
                               std::string applicationName)
    : slotClaimer_(slotClaimer),
      frontEnd_(frontEnd),
      applicationName_(std::move(applicationName)) {}

bool UpdaterApplication::InitInstance() {
    instanceNumber_ = ClaimLowestSlot(slotClaimer_);
    // ClaimLowestSlot answers 0 when no slot was free, so no dialog may run.
    if (instanceNumber_ == 0) {
        frontEnd_.ShowStartRefusal(applicationName_, TooManyInstancesText());
        return false;
    }
    frontEnd_.RunDialog(instanceNumber_);
    return false;
}

}  // namespace updater::shell
