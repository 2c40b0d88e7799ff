// Device locks as named mutexes, the slots' kind: whether the name exists is
// what counts. The system closes the handle when the process ends.
#pragma once

#include "session/DeviceLocks.h"

namespace updater::shell {

class NamedMutexDeviceLocks final : public session::DeviceLocks {
  public:
    std::unique_ptr<session::DeviceLock> TryLock(const std::string& outputName) override;
};

}  // namespace updater::shell
