/*
 * Writes a block of bytes to an open stream and reports a failure as text, taking over the stream
 * so that the caller must not close it again.
 */
#include "support/OutputFile.h"

#include <cerrno>
#include <cstring>

namespace updater::support {

bool WriteAndClose(std::FILE* file, std::span<const std::uint8_t> bytes, std::string& error) {
    if (file == nullptr) {
        error = "no file";
        return false;
    }
    errno = 0;
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    const bool flushed = written == bytes.size() && std::fflush(file) == 0;
    // fclose may change errno, so the cause of a failed write or flush is kept before closing.
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (flushed && closed) {
        return true;
    }
    const int cause = flushed ? errno : writeErrno;
    error = cause != 0 ? std::strerror(cause) : "write failed";
    return false;
}

}  // namespace updater::support
