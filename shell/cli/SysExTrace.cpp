/*
 * Writes messages as text lines while keeping them in the order they began. A send enters a queue
 * at BeginSend and is released by EndSend; a message received meanwhile queues behind it,
 * otherwise it is written directly. The queue, the ticket counter and the first error are shared
 * under one mutex, and methods ending in Locked expect it to be held.
 */
#include "shell/cli/SysExTrace.h"

#include "support/PrintableText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace updater::shell::cli {

std::string FormatTraceLine(std::chrono::nanoseconds sinceStart, TraceDirection direction,
                            std::span<const std::uint8_t> bytes, std::string_view device,
                            bool left) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const long long micros =
        std::chrono::duration_cast<std::chrono::microseconds>(sinceStart).count();
    char stamp[32];
    // Whole milliseconds, then the remaining microseconds padded to three digits: 12005 becomes
    // 12.005, not 12.5.
    std::snprintf(stamp, sizeof stamp, "%lld.%03lld", micros / 1000, micros % 1000);
    std::string line = stamp;
    line.reserve(line.size() + 3 + bytes.size() * 3 + 1);
    line += ' ';
    if (!device.empty()) {
        line += '"' + support::Printable(std::string(device)) + "\" ";
    }
    line += static_cast<char>(direction);
    if (!left) {
        line += '!';
    }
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

std::chrono::nanoseconds SysExTrace::SinceStart() const {
    return std::chrono::steady_clock::now() - start_;
}

void SysExTrace::Record(TraceDirection direction, std::span<const std::uint8_t> bytes,
                        std::string_view device) {
    if (file_ == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    // Stamped under the lock, so the times in the file never go back.
    if (waiting_.empty()) {
        WriteLocked(FormatTraceLine(SinceStart(), direction, bytes, device));
        return;
    }
    // Ticket 0 and already ended: the line waits only for the sends before it and keeps the time
    // of its arrival.
    waiting_.push_back({0, true, true, SinceStart(), direction, std::string(device),
                        std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}

SysExTrace::SendTicket SysExTrace::BeginSend(std::span<const std::uint8_t> bytes,
                                             std::string_view device) {
    if (file_ == nullptr) {
        return 0;
    }
    std::lock_guard lock(mutex_);
    const SendTicket ticket = nextTicket_++;
    // Begins as neither ended nor left, so that Close can mark it ended and it still shows as not
    // sent.
    waiting_.push_back({ticket, false, false, SinceStart(), TraceDirection::toDevice,
                        std::string(device),
                        std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    return ticket;
}

void SysExTrace::EndSend(SendTicket ticket, bool left) {
    std::lock_guard lock(mutex_);
    const auto line = std::find_if(waiting_.begin(), waiting_.end(),
                                   [ticket](const Line& each) { return each.ticket == ticket; });
    // Ticket 0 must be refused even when a line was found, because received messages in the queue
    // carry 0 as well.
    if (ticket == 0 || line == waiting_.end()) {
        return;  // no file, or already written at the close
    }
    line->ended = true;
    line->left = left;
    WriteEndedLocked();
}

void SysExTrace::WriteEndedLocked() {
    // Stops at the first send still under way. If the second of two sends ends first, its line
    // stays until the first ends, then both are written in order.
    while (!waiting_.empty() && waiting_.front().ended) {
        const Line& line = waiting_.front();
        WriteLocked(
            FormatTraceLine(line.stamp, line.direction, line.bytes, line.device, line.left));
        waiting_.pop_front();
    }
}

void SysExTrace::WriteLocked(const std::string& text) {
    if (file_ == nullptr) {
        return;
    }
    // Line by line, so that the file can be watched and keeps what happened
    // however the program ends.
    if ((std::fwrite(text.data(), 1, text.size(), file_) != text.size() ||
         std::fflush(file_) != 0) &&
        error_.empty()) {
        error_ = std::strerror(errno);
    }
}

bool SysExTrace::Close(std::string& error) {
    std::lock_guard lock(mutex_);
    // A send still under way has not been seen to leave.
    for (Line& line : waiting_) {
        line.ended = true;
    }
    // With every line marked as ended, this empties the queue, so a late EndSend finds nothing and
    // returns.
    WriteEndedLocked();
    if (file_ != nullptr && std::fclose(file_) != 0 && error_.empty()) {
        error_ = std::strerror(errno);
    }
    // Keeps the destructor from closing the file a second time and makes later calls write
    // nothing.
    file_ = nullptr;
    error = error_;
    return error_.empty();
}

}  // namespace updater::shell::cli
