// The platform's own device locks: lock files on Linux, named mutexes on
// Windows.
#pragma once

#include <memory>

#include "session/DeviceLocks.h"

namespace updater::shell {

std::unique_ptr<session::DeviceLocks> MakeSystemDeviceLocks();

}  // namespace updater::shell
