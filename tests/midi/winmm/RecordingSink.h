// What the tests of the WinMM backend hear from an input, and the messages
// the tests' own winmm.dll sends for "send-sysex".
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "midi/MidiBackend.h"

namespace updater::midi::winmm {

using Bytes = std::vector<std::uint8_t>;

// The standard Identity Request, which the device answers with its identity.
inline const Bytes kIdentityRequest{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

// What the device sends for "send-sysex N": F0, i % 0x80 for byte i, F7.
inline Bytes DeviceSysEx(std::size_t length) {
    Bytes message(length);
    for (std::size_t i = 1; i + 1 < length; ++i) message[i] = static_cast<std::uint8_t>(i % 0x80);
    message.front() = 0xF0;
    message.back() = 0xF7;
    return message;
}

// Records what an input delivers, and whether anything came once the test
// said the connection was gone.
class RecordingSink final : public InputSink {
  public:
    void OnMessage(std::span<const std::uint8_t> message) override {
        Note();
        std::lock_guard lock(mutex);
        messages.emplace_back(message.begin(), message.end());
    }
    void OnDropped() override {
        Note();
        dropped.fetch_add(1);
    }
    std::size_t MessageCount() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
    std::vector<Bytes> Messages() {
        std::lock_guard lock(mutex);
        return messages;
    }

    std::atomic<int> dropped{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> calledAfterClose{false};
    std::atomic<bool> calledOnOpeningThread{false};
    const DWORD openingThread = GetCurrentThreadId();

  private:
    void Note() {
        if (closed.load()) calledAfterClose = true;
        if (GetCurrentThreadId() == openingThread) calledOnOpeningThread = true;
    }

    std::mutex mutex;
    std::vector<Bytes> messages;
};

}  // namespace updater::midi::winmm
