/*
 * Supplies named mutexes as the device locks, which need no directory or other setup.
 */
#include "shell/slots/NamedMutexDeviceLocks.h"
#include "shell/slots/SystemDeviceLocks.h"

namespace updater::shell {

std::unique_ptr<session::DeviceLocks> MakeSystemDeviceLocks() {
    return std::make_unique<NamedMutexDeviceLocks>();
}

}  // namespace updater::shell
