// The directory that holds the slot lock files: the user's runtime directory,
// or a private directory of our own where that is unset or unfit.
#pragma once

#include <sys/types.h>

#include <string>

namespace updater::shell {

// A directory opened for the lock files (O_DIRECTORY, without following a
// link), with the path it was found under. fd is -1 when none could be had.
struct SlotDirectory {
    int fd = -1;
    std::string path;
};

// `runtimeDir` is the value of XDG_RUNTIME_DIR (null when unset). It is used
// only when it is an absolute path of sane length naming a directory that
// belongs to `uid` and that no one else may enter. Otherwise the directory
// `fallbackParent`/kivu-updater-<uid> is created with mode 0700 and checked
// the same way (an existing one of another owner is refused, never reused).
SlotDirectory OpenSlotDirectory(const char* runtimeDir, uid_t uid,
                                const std::string& fallbackParent = "/tmp");

// The same for this process's user and environment.
SlotDirectory OpenUserSlotDirectory();

}  // namespace updater::shell
