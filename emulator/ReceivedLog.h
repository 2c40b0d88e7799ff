// Every message the device received, in order, safe to read from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "emulator/MessageKind.h"

namespace updater::emulator {

struct ReceivedMessage {
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point time;
    MessageKind kind;
};

class ReceivedLog {
  public:
    void Add(std::span<const std::uint8_t> bytes, std::chrono::steady_clock::time_point time);
    std::vector<ReceivedMessage> Snapshot() const;
    std::size_t Size() const;
    std::size_t CountOf(MessageKind kind) const;
    void Clear();
    // True once at least `count` messages are in the log; false when the time ran out.
    bool WaitForSize(std::size_t count, std::chrono::nanoseconds timeout) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable grown_;
    std::vector<ReceivedMessage> messages_;
};

}  // namespace updater::emulator
