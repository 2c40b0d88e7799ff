/*
 * Hands out device locks as objects that each own one locked descriptor, opened under the escaped
 * device name.
 */
#include "shell/slots/LockFileDeviceLocks.h"

#include <unistd.h>

#include "shell/slots/DeviceLockName.h"
#include "shell/slots/LockFile.h"

namespace updater::shell {
namespace {

class HeldLockFile final : public session::DeviceLock {
  public:
    explicit HeldLockFile(int fd) : fd_(fd) {}
    // Closing the descriptor drops the flock, while the file itself stays in the directory.
    ~HeldLockFile() override { close(fd_); }
    // A copy would close the same descriptor twice.
    HeldLockFile(const HeldLockFile&) = delete;
    HeldLockFile& operator=(const HeldLockFile&) = delete;

  private:
    int fd_;
};

}  // namespace

LockFileDeviceLocks::LockFileDeviceLocks(SlotDirectory directory) : directoryFd_(directory.fd) {}

// Closes only the directory; locks already handed out have descriptors of their own and stay held.
LockFileDeviceLocks::~LockFileDeviceLocks() {
    if (directoryFd_ >= 0) {
        close(directoryFd_);
    }
}

std::unique_ptr<session::DeviceLock> LockFileDeviceLocks::TryLock(const std::string& outputName) {
    const int fd = TryLockFileAt(directoryFd_, DeviceLockName(outputName));
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<HeldLockFile>(fd);
}

}  // namespace updater::shell
