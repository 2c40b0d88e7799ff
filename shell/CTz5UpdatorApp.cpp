/*
 * Claims an instance slot and runs the dialog under its number, or shows a refusal when the claim
 * yields 0.
 */
#include "shell/CTz5UpdatorApp.h"

#include <utility>

#include "shell/InstanceTitle.h"

namespace updater::shell {

CTz5UpdatorApp::CTz5UpdatorApp(SlotClaimer& slotClaimer, AppFrontEnd& frontEnd,
                               std::string applicationName)
    : slotClaimer_(slotClaimer),
      frontEnd_(frontEnd),
      applicationName_(std::move(applicationName)) {}

bool CTz5UpdatorApp::InitInstance() {
    instanceNumber_ = ClaimLowestSlot(slotClaimer_);
    if (instanceNumber_ == 0) {
        frontEnd_.ShowStartRefusal(applicationName_, TooManyInstancesText());
        return false;
    }
    frontEnd_.RunDialog(instanceNumber_);
    // The same value as after a refusal, so the result does not tell the two apart.
    return false;
}

}  // namespace updater::shell
