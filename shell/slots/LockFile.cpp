/*
 * Opens a lock file relative to a directory descriptor and tries to lock it exclusively without
 * waiting.
 */
#include "shell/slots/LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace updater::shell {

int TryLockFileAt(int directoryFd, const std::string& name) {
    // A slash could lead the name out of the directory.
    if (directoryFd < 0 || name.empty() || name.find('/') != std::string::npos) {
        return -1;
    }
    // O_NONBLOCK: a pipe planted under the name must not hang the start.
    const int fd =
        openat(directoryFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
               S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    int locked = -1;
    // Checked on the open descriptor, so the file tested is the one that gets locked.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        do {
            // Only an interrupted call is repeated; a lock held elsewhere sets another errno and
            // ends the loop.
            locked = flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
    }
    if (locked != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace updater::shell
