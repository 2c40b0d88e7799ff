// Helpers shared by the MIDI transport tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "MidiPrinters.h"
#include "midi/MidiInPort.h"
#include "midi/virtual/VirtualBus.h"

namespace updater::midi::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A SysEx frame of `length` bytes whose body depends on `seed`.
inline Bytes SysEx(std::size_t length, std::uint8_t seed) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((seed + i) & 0x7F);
    if (length > 0) bytes.front() = 0xF0;
    if (length > 1) bytes.back() = 0xF7;
    return bytes;
}

// Polls `condition` until it holds or a generous limit passes; for waits on
// other threads' work, never for timing.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// Takes every queued message out of the port (the dispatcher's part).
inline std::vector<Bytes> Drain(MidiInPort& port) {
    std::vector<Bytes> messages;
    while (std::optional<std::span<const std::uint8_t>> front = port.Front()) {
        messages.emplace_back(front->begin(), front->end());
        port.PopFront();
    }
    return messages;
}

// Collects what a device receives from the host.
class DeviceInbox {
  public:
    VirtualBusDeviceSide::HostMessageHandler Handler() {
        return [this](std::span<const std::uint8_t> bytes) {
            std::lock_guard lock(mutex);
            messages.emplace_back(bytes.begin(), bytes.end());
        };
    }
    std::vector<Bytes> Messages() {
        std::lock_guard lock(mutex);
        return messages;
    }

  private:
    std::mutex mutex;
    std::vector<Bytes> messages;
};

}  // namespace updater::midi::test
