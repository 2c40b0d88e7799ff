#include "shell/slots/SlotDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace updater::shell {
namespace {

// Leaves room for the longest lock-file name under the platform's path limit.
constexpr std::size_t maxDirectoryPathLength = 3000;

// Opens `path` as a directory, without following a final link, and keeps it
// only when it belongs to `uid` and grants nothing to group or others.
int OpenPrivateDirectory(const std::string& path, uid_t uid) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool UsablePath(const char* value) {
    if (value == nullptr) {
        return false;
    }
    const std::size_t length = strnlen(value, maxDirectoryPathLength + 1);
    return length > 1 && length <= maxDirectoryPathLength && value[0] == '/';
}

}  // namespace

SlotDirectory OpenSlotDirectory(const char* runtimeDir, uid_t uid,
                                const std::string& fallbackParent) {
    if (UsablePath(runtimeDir)) {
        const int fd = OpenPrivateDirectory(runtimeDir, uid);
        if (fd >= 0) {
            return {fd, runtimeDir};
        }
    }
    if (!UsablePath(fallbackParent.c_str())) {
        return {};
    }
    const std::string path = fallbackParent + "/kivu-updater-" + std::to_string(uid);
    if (mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        return {};
    }
    const int fd = OpenPrivateDirectory(path, uid);
    if (fd < 0) {
        return {};
    }
    return {fd, path};
}

SlotDirectory OpenUserSlotDirectory() {
    return OpenSlotDirectory(std::getenv("XDG_RUNTIME_DIR"), getuid());
}

}  // namespace updater::shell
