#include "midi/ReplyQueue.h"

#include <cstring>
#include <new>

namespace updater::midi {

ReplyQueue::~ReplyQueue() {
    Entry* entry = head;
    while (entry != nullptr) {
        Entry* next = entry->next.load(std::memory_order_relaxed);
        delete[] entry->bytes;
        if (entry != &firstStub) delete entry;
        entry = next;
    }
}

bool ReplyQueue::Push(const std::uint8_t* bytes, std::size_t length) {
    auto* entry = new (std::nothrow) Entry;
    if (entry == nullptr) return false;
    entry->bytes = new (std::nothrow) std::uint8_t[length];
    if (entry->bytes == nullptr) {
        delete entry;
        return false;
    }
    std::memcpy(entry->bytes, bytes, length);
    entry->length = length;
    // Publishes the entry with its bytes; only now can the consumer see it.
    tail->next.store(entry, std::memory_order_release);
    tail = entry;
    return true;
}

std::optional<std::span<const std::uint8_t>> ReplyQueue::Front() const {
    const Entry* oldest = head->next.load(std::memory_order_acquire);
    if (oldest == nullptr) return std::nullopt;
    return std::span<const std::uint8_t>(oldest->bytes, oldest->length);
}

void ReplyQueue::PopFront() {
    Entry* oldest = head->next.load(std::memory_order_acquire);
    if (oldest == nullptr) return;
    // The old stub is behind the producer's tail (which is at least
    // `oldest`), so the producer no longer touches it.
    if (head != &firstStub) delete head;
    delete[] oldest->bytes;
    oldest->bytes = nullptr;
    oldest->length = 0;
    head = oldest;
}

}  // namespace updater::midi
