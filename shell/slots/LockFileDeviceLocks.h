// Device locks as lock files beside the instance slots, held with flock. A
// lock belongs to its open file, so a second open here is refused as one in
// another process is, and the system drops it when the process ends.
#pragma once

#include "session/DeviceLocks.h"
#include "shell/slots/SlotDirectory.h"

namespace updater::shell {

class LockFileDeviceLocks final : public session::DeviceLocks {
  public:
    // Takes over `directory.fd`. With no directory every lock is refused.
    explicit LockFileDeviceLocks(SlotDirectory directory);
    ~LockFileDeviceLocks() override;
    LockFileDeviceLocks(const LockFileDeviceLocks&) = delete;
    LockFileDeviceLocks& operator=(const LockFileDeviceLocks&) = delete;

    std::unique_ptr<session::DeviceLock> TryLock(const std::string& outputName) override;

  private:
    int directoryFd_;
};

}  // namespace updater::shell
