// One MIDI input device: opened with a receive callback and one SysEx
// buffer, it copies every long message the platform delivers into its
// ReplyQueue, which the reply dispatcher empties oldest first. A message
// longer than the buffer arrives in several fillings of it; the port joins
// them into one entry, up to the longest message the device protocol has.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "midi/MessageQueuedListener.h"
#include "midi/MidiDeviceName.h"
#include "midi/MidiInputPlatform.h"
#include "midi/ReplyQueue.h"
#include "midi/SysExJoiner.h"

namespace updater::midi {

class MidiInPort {
  public:
    static constexpr std::uint32_t kSysExBufferSize = 8192;
    // The longest message of the device protocol: a block of 16,383 data
    // bytes, packed seven bits to the byte, in its frame (a write block; the
    // device's read-back of as many bytes is one byte shorter). A longer
    // message is dropped whole.
    static constexpr std::size_t kLongestMessage = 18742;

    explicit MidiInPort(MidiInputPlatform& platform);
    ~MidiInPort();
    MidiInPort(const MidiInPort&) = delete;
    MidiInPort& operator=(const MidiInPort&) = delete;

    // 1 when device `deviceId` is open and started (also when it already
    // was), 0 on failure.
    int Open();
    // Stops and closes the device and frees the buffer; nothing when closed.
    void Close();
    int IsOpen() const { return isOpen; }

    // Timer thread only.
    std::optional<std::span<const std::uint8_t>> Front() const { return replyQueue.Front(); }
    void PopFront() { replyQueue.PopFront(); }

    // Messages received but not queued: longer than kLongestMessage, cut off
    // by the next one, or no memory left for them.
    unsigned DroppedMessages() const { return sysExJoiner.Dropped() + unqueued.load(); }

    void GetDeviceName(int n, PortNameDestination name);
    int GetDeviceCount();

    // The listener is called on the platform's input thread after each
    // queued message. Once this returns, a listener it replaces is no longer
    // in use. Not to be called from the listener itself.
    void SetMessageQueuedListener(MessageQueuedListener* listener);

    int deviceId = 0;  // platform index that Open opens; set before opening

  private:
    // Platform steps a close still owes before the buffer may be freed.
    enum OwedStep : unsigned {
        kOweStop = 1u << 0,
        kOweReset = 1u << 1,
        kOweUnprepare = 1u << 2,
        kOweClose = 1u << 3,
    };

    static void ReceiveCallback(MidiInHandle handle, MidiInEvent event, std::uintptr_t instance,
                                std::uintptr_t param1, std::uintptr_t param2);
    void OnLongData(MidiInHandle handle, MidiHeader* header);
    // Stops the callback from handing the buffer back, and waits out one
    // that may be doing so right now.
    void BeginClosing();
    void WaitForCallbacks() const;
    // Carries out the owed steps in order; stops at the first that fails and
    // keeps the buffer, which the platform may still write into, for a later
    // attempt. True once the device is closed and the buffer freed.
    bool FinishClosing();
    void FreeBuffer();

    MidiInputPlatform& platform;
    MidiInHandle handle = MidiInHandle::none;
    MidiHeader* sysExBuffer = nullptr;
    int isOpen = 0;
    ReplyQueue replyQueue;
    SysExJoiner sysExJoiner{kLongestMessage};  // the input thread's, while open
    std::atomic<unsigned> unqueued{0};
    unsigned owedSteps = 0;
    std::atomic<bool> closing{false};
    std::atomic<int> callbacksRunning{0};
    std::atomic<MessageQueuedListener*> queuedListener{nullptr};
};

}  // namespace updater::midi
