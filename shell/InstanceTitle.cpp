/*
 * Builds the title that tells one instance slot from another, and the refusal text for one copy
 * too many.
 */
#include "shell/InstanceTitle.h"

namespace updater::shell {

std::string InstanceTitle(int instanceNumber) {
    std::string title = "KIVU RX-14 Tandem System v1.20 Updater";
    if (instanceNumber != 1) {
        title += " (" + std::to_string(instanceNumber) + ")";
    }
    return title;
}

std::string TooManyInstancesText() {
    // Built from the constant, so text and limit stay in step.
    return "It is forbidden to launch more than " + std::to_string(maxInstanceCount) +
           " instance of this application.";
}

}  // namespace updater::shell
