/*
 * Opens a regular file for output and later writes one block of bytes to it. OpenOutputFile
 * empties the file at once and hands its stream to the caller. WriteAndClose uses that stream up:
 * it is closed after a failed write too.
 */
#include "emulator/options/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace updater::emulator {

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
    // Emptied only now that the file is known to be regular, which is why open has no O_TRUNC.
    // Clearing the flags makes writes block again.
    if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
        error = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        error = std::strerror(errno);
        close(fd);
    }
    return file;
}

bool WriteAndClose(std::FILE* file, std::span<const std::uint8_t> bytes, std::string& error) {
    if (file == nullptr) {
        error = "no file";
        return false;
    }
    errno = 0;
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    const bool flushed = written == bytes.size() && std::fflush(file) == 0;
    // Saved because fclose may change errno; after a short write this is the cause to report.
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (flushed && closed) {
        return true;
    }
    const int cause = flushed ? errno : writeErrno;
    error = cause != 0 ? std::strerror(cause) : "write failed";
    return false;
}

}  // namespace updater::emulator
