// Helpers shared by the MIDI transport tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "MidiPrinters.h"
#include "midi/MidiBackend.h"
#include "midi/MidiInPort.h"
#include "midi/virtual/VirtualBus.h"

namespace updater::midi::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A SysEx frame of `length` bytes whose body depends on `seed`. Under two
// bytes it is no whole message.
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

// The parts one after the other.
inline Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// Collects what a device receives from the host, and on which threads.
class DeviceInbox {
  public:
    VirtualBusDeviceSide::HostMessageHandler Handler() {
        return [this](std::span<const std::uint8_t> bytes) {
            std::lock_guard lock(mutex);
            messages.emplace_back(bytes.begin(), bytes.end());
            threads.push_back(std::this_thread::get_id());
        };
    }
    std::vector<Bytes> Messages() {
        std::lock_guard lock(mutex);
        return messages;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard lock(mutex);
        return threads;
    }

  private:
    std::mutex mutex;
    std::vector<Bytes> messages;
    std::vector<std::thread::id> threads;
};

// An input's sink that keeps copies of what it is given; readable from the
// test's thread while a bus thread delivers.
class RecordingSink final : public InputSink {
  public:
    void OnMessage(std::span<const std::uint8_t> message) override {
        std::lock_guard lock(mutex);
        messages.emplace_back(message.begin(), message.end());
        threads.push_back(std::this_thread::get_id());
    }
    void OnDropped() override {
        std::lock_guard lock(mutex);
        ++dropped;
    }
    std::vector<Bytes> Messages() const {
        std::lock_guard lock(mutex);
        return messages;
    }
    std::vector<std::thread::id> Threads() const {
        std::lock_guard lock(mutex);
        return threads;
    }
    int Dropped() const {
        std::lock_guard lock(mutex);
        return dropped;
    }

  private:
    mutable std::mutex mutex;
    std::vector<Bytes> messages;
    std::vector<std::thread::id> threads;
    int dropped = 0;
};

}  // namespace updater::midi::test
