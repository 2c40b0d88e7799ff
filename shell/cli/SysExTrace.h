// A trace of the SysEx traffic: one line per message, in the order the
// messages passed, from any thread, each written out at once:
//   <ms since start, three decimals> <'>' host to device | '<' device to host>
//   <bytes as two-digit upper-case hex, one space apart>
// for example "1234.567 > F0 7E 00 06 01 F7".
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace updater::shell::cli {

enum class TraceDirection : char { toDevice = '>', toHost = '<' };

// With a `device` (several devices at once), its port name follows the time
// in double quotes: 12.345 "KIVU RX Tandem Series (2)" > F0 7E 00 06 01 F7
std::string FormatTraceLine(std::chrono::nanoseconds sinceStart, TraceDirection direction,
                            std::span<const std::uint8_t> bytes, std::string_view device = {});

class SysExTrace {
  public:
    // Takes over `file` (closed on destruction); null writes nothing.
    explicit SysExTrace(std::FILE* file);
    ~SysExTrace();
    SysExTrace(const SysExTrace&) = delete;
    SysExTrace& operator=(const SysExTrace&) = delete;

    void Record(TraceDirection direction, std::span<const std::uint8_t> bytes,
                std::string_view device = {});
    // Closes the file; false, with the first failure in `error`, when any
    // line could not be written. A failure never stops the recording.
    bool Close(std::string& error);

  private:
    std::mutex mutex_;
    std::FILE* file_;
    std::string error_;  // the first write failure
    std::chrono::steady_clock::time_point start_;
};

}  // namespace updater::shell::cli
