#include "shell/slots/LockFileSlotClaimer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace updater::shell {

LockFileSlotClaimer::LockFileSlotClaimer(SlotDirectory directory) : directoryFd_(directory.fd) {}

LockFileSlotClaimer::~LockFileSlotClaimer() {
    for (const int fd : heldFds_) {
        close(fd);
    }
    if (directoryFd_ >= 0) {
        close(directoryFd_);
    }
}

bool LockFileSlotClaimer::TryClaim(const std::string& title) {
    if (directoryFd_ < 0 || title.empty() || title.find('/') != std::string::npos) {
        return false;
    }
    // O_NONBLOCK: a pipe planted under the name must not hang the start.
    const int fd =
        openat(directoryFd_, title.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
               S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return false;
    }
    int locked;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        close(fd);
        return false;
    }
    heldFds_.push_back(fd);
    return true;
}

}  // namespace updater::shell
