#include "shell/slots/LockFileDeviceLocks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shell/slots/DeviceLockName.h"

namespace updater::shell {
namespace {

class HeldLockFile final : public session::DeviceLock {
  public:
    explicit HeldLockFile(int fd) : fd_(fd) {}
    ~HeldLockFile() override { close(fd_); }
    HeldLockFile(const HeldLockFile&) = delete;
    HeldLockFile& operator=(const HeldLockFile&) = delete;

  private:
    int fd_;
};

}  // namespace

LockFileDeviceLocks::LockFileDeviceLocks(SlotDirectory directory) : directoryFd_(directory.fd) {}

LockFileDeviceLocks::~LockFileDeviceLocks() {
    if (directoryFd_ >= 0) {
        close(directoryFd_);
    }
}

std::unique_ptr<session::DeviceLock> LockFileDeviceLocks::TryLock(const std::string& outputName) {
    if (directoryFd_ < 0) {
        return nullptr;
    }
    const std::string name = DeviceLockName(outputName);
    // As the slots: no link followed, and a pipe planted under the name must
    // not hang the start.
    const int fd =
        openat(directoryFd_, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
               S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    int locked = -1;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        do {
            locked = flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
    }
    if (locked != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<HeldLockFile>(fd);
}

}  // namespace updater::shell
