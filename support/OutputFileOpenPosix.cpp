/*
 * Opens an output file in the order open, check, empty: without O_TRUNC in the open call, nothing
 * is cut before fstat has shown a regular file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/OutputFile.h"

namespace updater::support {

std::FILE* OpenOutputFile(const std::string& path, std::string& error) {
    // O_NONBLOCK: a pipe under that name must not hang the start.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                        S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        error = "not a regular file";
        return nullptr;
    }
    // Setting the status flags to 0 also takes O_NONBLOCK off again, which was wanted for the
    // opening alone.
    if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
        error = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "w");
    // On success the stream owns the descriptor and fclose closes it; after a failure it still has
    // to be closed here.
    if (file == nullptr) {
        error = std::strerror(errno);
        close(fd);
    }
    return file;
}

}  // namespace updater::support
