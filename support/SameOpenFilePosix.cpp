/*
 * Compares what fstat reports for both streams; the device counts as well, because inode numbers
 * repeat from one file system to another.
 */
#include <sys/stat.h>

#include "support/SameOpenFile.h"

namespace updater::support {

bool SameOpenFile(std::FILE* a, std::FILE* b) {
    if (a == nullptr || b == nullptr) {
        return false;
    }
    struct stat first {};
    struct stat second {};
    if (fstat(fileno(a), &first) != 0 || fstat(fileno(b), &second) != 0) {
        return false;
    }
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace updater::support
