// The received SysEx messages, oldest first. Filled by exactly one thread
// (the platform's input thread) and emptied by exactly one other (the timer
// thread of the reply dispatcher), without a lock: a singly linked list
// behind a stub node, whose links are published with release and read with
// acquire, so the reader only ever sees entries whose bytes are in place.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace updater::midi {

class ReplyQueue {
  public:
    ReplyQueue() = default;
    ~ReplyQueue();  // frees every entry; neither side may be running
    ReplyQueue(const ReplyQueue&) = delete;
    ReplyQueue& operator=(const ReplyQueue&) = delete;

    // Producer: appends a copy of the bytes. False, and nothing queued, when
    // no memory is left for it.
    bool Push(const std::uint8_t* bytes, std::size_t length);

    // Consumer: the oldest message, valid until PopFront; none when empty.
    std::optional<std::span<const std::uint8_t>> Front() const;
    // Consumer: removes and frees the oldest message; nothing when empty.
    void PopFront();

  private:
    struct Entry {
        std::atomic<Entry*> next{nullptr};
        std::uint8_t* bytes = nullptr;
        std::size_t length = 0;
    };

    // The consumer's node is a stub whose successor is the oldest message;
    // a removed entry becomes the next stub. The first stub is this member.
    Entry firstStub;
    alignas(64) Entry* head = &firstStub;  // consumer only
    alignas(64) Entry* tail = &firstStub;  // producer only
};

}  // namespace updater::midi
