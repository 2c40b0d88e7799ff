// A trace of the SysEx traffic: one line per message, in the order the
// messages passed, from any thread:
//   <ms since start, three decimals> <'>' host to device | '<' device to host>
//   <bytes as two-digit upper-case hex, one space apart>
// for example "1234.567 > F0 7E 00 06 01 F7". A message sent is written once
// its send has ended, stamped with the time it was handed over; one that did
// not leave (failed, the device gone, aborted, out of time) is marked ">!".
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace updater::shell::cli {

enum class TraceDirection : char { toDevice = '>', toHost = '<' };

// With a `device` (several devices at once), its port name follows the time
// in double quotes: 12.345 "KIVU RX Tandem Series (2)" > F0 7E 00 06 01 F7
// A send that did not leave has "!" after its direction.
std::string FormatTraceLine(std::chrono::nanoseconds sinceStart, TraceDirection direction,
                            std::span<const std::uint8_t> bytes, std::string_view device = {},
                            bool left = true);

class SysExTrace {
  public:
    using SendTicket = std::uint64_t;

    // Takes over `file` (closed on destruction); null writes nothing.
    explicit SysExTrace(std::FILE* file);
    ~SysExTrace();
    SysExTrace(const SysExTrace&) = delete;
    SysExTrace& operator=(const SysExTrace&) = delete;

    // A message received: written at once, unless a send begun earlier has
    // not ended yet; then it follows that send's line.
    void Record(TraceDirection direction, std::span<const std::uint8_t> bytes,
                std::string_view device = {});
    // A message handed over to be sent: its line keeps its place from now,
    // and is written (with the lines behind it) once EndSend tells whether
    // the message left. Every BeginSend is to be ended.
    SendTicket BeginSend(std::span<const std::uint8_t> bytes, std::string_view device = {});
    void EndSend(SendTicket ticket, bool left);
    // Writes what is still waiting (a send not ended counts as not sent) and
    // closes the file; false, with the first failure in `error`, when any
    // line could not be written. A failure never stops the recording.
    bool Close(std::string& error);

  private:
    struct Line {
        SendTicket ticket = 0;  // 0: a received message
        bool ended = true;
        bool left = true;
        std::chrono::nanoseconds stamp{};
        TraceDirection direction = TraceDirection::toHost;
        std::string device;
        std::vector<std::uint8_t> bytes;
    };
    std::chrono::nanoseconds SinceStart() const;
    void WriteEndedLocked();
    void WriteLocked(const std::string& text);

    std::mutex mutex_;
    std::FILE* file_;
    std::string error_;  // the first write failure
    std::chrono::steady_clock::time_point start_;
    std::deque<Line> waiting_;  // from the oldest send not ended on
    SendTicket nextTicket_ = 1;
};

}  // namespace updater::shell::cli
