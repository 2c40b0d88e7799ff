/*
 * Keeps the locked descriptor of each claimed slot until the claimer is destroyed, which frees
 * them all together.
 */
#include "shell/slots/LockFileSlotClaimer.h"

#include <unistd.h>

#include "shell/slots/LockFile.h"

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
    // A second claim of a title already held here fails too, since each call opens the file anew.
    const int fd = TryLockFileAt(directoryFd_, title);
    if (fd < 0) {
        return false;
    }
    heldFds_.push_back(fd);
    return true;
}

}  // namespace updater::shell
