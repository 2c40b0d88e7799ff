#include "shell/cli/SysExTrace.h"

#include "support/PrintableText.h"

#include <cerrno>
#include <cstring>

namespace updater::shell::cli {

std::string FormatTraceLine(std::chrono::nanoseconds sinceStart, TraceDirection direction,
                            std::span<const std::uint8_t> bytes, std::string_view device) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const long long micros =
        std::chrono::duration_cast<std::chrono::microseconds>(sinceStart).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%lld.%03lld", micros / 1000, micros % 1000);
    std::string line = stamp;
    line.reserve(line.size() + 2 + bytes.size() * 3 + 1);
    line += ' ';
    if (!device.empty()) {
        line += '"' + support::Printable(std::string(device)) + "\" ";
    }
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

void SysExTrace::Record(TraceDirection direction, std::span<const std::uint8_t> bytes,
                        std::string_view device) {
    if (file_ == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    // Stamped under the lock, so the times in the file never go back.
    const std::string line =
        FormatTraceLine(std::chrono::steady_clock::now() - start_, direction, bytes, device);
    // Line by line, so that the file can be watched and keeps what happened
    // however the program ends.
    if ((std::fwrite(line.data(), 1, line.size(), file_) != line.size() ||
         std::fflush(file_) != 0) &&
        error_.empty()) {
        error_ = std::strerror(errno);
    }
}

bool SysExTrace::Close(std::string& error) {
    std::lock_guard lock(mutex_);
    if (file_ != nullptr && std::fclose(file_) != 0 && error_.empty()) {
        error_ = std::strerror(errno);
    }
    file_ = nullptr;
    error = error_;
    return error_.empty();
}

}  // namespace updater::shell::cli
