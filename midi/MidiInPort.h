// One MIDI input device: while open, every complete SysEx message the
// backend delivers is copied into the ReplyQueue, which the reply dispatcher
// empties oldest first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "midi/MessageQueuedListener.h"
#include "midi/MidiBackend.h"
#include "midi/MidiDeviceName.h"
#include "midi/ReplyQueue.h"

namespace updater::midi {

class MidiInPort final : private InputSink {
  public:
    static constexpr std::size_t kLongestMessage = midi::kLongestMessage;

    explicit MidiInPort(MidiBackend& backend);
    ~MidiInPort();
    MidiInPort(const MidiInPort&) = delete;
    MidiInPort& operator=(const MidiInPort&) = delete;

    // 1 when device `deviceId` is open (also when it already was), 0 on
    // failure.
    int Open();
    // Closes the device; nothing when closed. Messages queued stay queued.
    void Close();
    int IsOpen() const { return connection ? 1 : 0; }
    // Whether the last failed Open failed because another program (or
    // another opener here) holds the device.
    bool HeldElsewhere() const { return heldElsewhere; }

    // Timer thread only.
    std::optional<std::span<const std::uint8_t>> Front() const { return replyQueue.Front(); }
    void PopFront() { replyQueue.PopFront(); }

    // Messages received but not queued: dropped by the input (too long,
    // interrupted, cut off) or no memory left for them.
    unsigned DroppedMessages() const { return dropped.load(); }

    void GetDeviceName(int n, PortNameDestination name);
    int GetDeviceCount();

    // The listener is called on the backend's input thread after each queued
    // message. Once this returns, a listener it replaces is no longer in use.
    // Not to be called from the listener itself.
    void SetMessageQueuedListener(MessageQueuedListener* listener);

    int deviceId = 0;  // the device index that Open opens; set before opening

  private:
    void OnMessage(std::span<const std::uint8_t> message) override;
    void OnDropped() override;

    MidiBackend& backend;
    std::vector<std::string> listed;  // as the last count read them; the dialog's thread
    std::unique_ptr<InputConnection> connection;  // the dialog's thread only
    bool heldElsewhere = false;
    ReplyQueue replyQueue;
    std::atomic<unsigned> dropped{0};
    std::atomic<int> deliveriesRunning{0};
    std::atomic<MessageQueuedListener*> queuedListener{nullptr};
};

}  // namespace updater::midi
