/*
 * Builds the device locks on a newly opened slot directory, whose descriptor they take over.
 */
#include "shell/slots/LockFileDeviceLocks.h"
#include "shell/slots/SystemDeviceLocks.h"

namespace updater::shell {

std::unique_ptr<session::DeviceLocks> MakeSystemDeviceLocks() {
    return std::make_unique<LockFileDeviceLocks>(OpenUserSlotDirectory());
}

}  // namespace updater::shell
