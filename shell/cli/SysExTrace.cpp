#include "shell/cli/SysExTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace updater::shell::cli {

std::string FormatTraceLine(std::chrono::nanoseconds sinceStart, TraceDirection direction,
                            std::span<const std::uint8_t> bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const long long micros =
        std::chrono::duration_cast<std::chrono::microseconds>(sinceStart).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%lld.%03lld", micros / 1000, micros % 1000);
    std::string line = stamp;
    line.reserve(line.size() + 2 + bytes.size() * 3 + 1);
    line += ' ';
    line += static_cast<char>(direction);
    for (const std::uint8_t byte : bytes) {
        line += ' ';
        line += hex[byte >> 4];
        line += hex[byte & 0x0F];
    }
    line += '\n';
    return line;
}

SysExTrace::SysExTrace(std::FILE* file) : file_(file), start_(std::chrono::steady_clock::now()) {}

SysExTrace::~SysExTrace() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void SysExTrace::Record(TraceDirection direction, std::span<const std::uint8_t> bytes) {
    if (file_ == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    // Stamped under the lock, so the times in the file never go back.
    const std::string line =
        FormatTraceLine(std::chrono::steady_clock::now() - start_, direction, bytes);
    std::fwrite(line.data(), 1, line.size(), file_);
}

std::FILE* OpenTraceFile(const std::string& path, std::string& error) {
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

}  // namespace updater::shell::cli
