/*
 * Moves headers between owner and platform by their flag bits, and fills the queued ones in the
 * order they were added. A header must be prepared before it is queued, and leaves the queue
 * marked done. The queue stores pointers only, so each header must outlive its stay.
 */
#include "midi/InputBufferQueue.h"

#include <algorithm>
#include <cstring>

namespace updater::midi {

bool PrepareHeader(MidiHeader& header) {
    if (header.data == nullptr || header.bufferLength == 0) return false;
    header.flags.fetch_or(kMidiHeaderPrepared);
    return true;
}

bool UnprepareHeader(MidiHeader& header) {
    // A header that was never prepared passes as well; only the queued bit refuses.
    if ((header.flags.load() & kMidiHeaderQueued) != 0) return false;
    header.flags.fetch_and(~kMidiHeaderPrepared);
    return true;
}

void MarkHeaderDone(MidiHeader& header) {
    // Queued is cleared before done is set, so an owner that sees done can unprepare or add the
    // header at once.
    header.flags.fetch_and(~kMidiHeaderQueued);
    header.flags.fetch_or(kMidiHeaderDone, std::memory_order_release);
}

bool QueueHeaderForSend(MidiHeader& header) {
    const std::uint32_t flags = header.flags.load();
    if ((flags & kMidiHeaderPrepared) == 0 || (flags & kMidiHeaderQueued) != 0) return false;
    // Prepared and done (3) becomes prepared and queued (6).
    header.flags.store((flags & ~kMidiHeaderDone) | kMidiHeaderQueued);
    return true;
}

bool InputBufferQueue::Add(MidiHeader& header) {
    const std::uint32_t flags = header.flags.load();
    if ((flags & kMidiHeaderPrepared) == 0 || (flags & kMidiHeaderQueued) != 0) return false;
    header.bytesRecorded = 0;
    header.flags.store((flags & ~kMidiHeaderDone) | kMidiHeaderQueued);
    buffers.push_back(&header);
    return true;
}

std::size_t InputBufferQueue::Write(std::span<const std::uint8_t> bytes) {
    if (buffers.empty()) return 0;
    MidiHeader& header = *buffers.front();
    // With 8 bytes of capacity and 6 recorded, 5 offered bytes give a count of 2. The rest does
    // not spill into the next buffer: the caller takes the front out and writes again.
    const std::size_t room = header.bufferLength - header.bytesRecorded;
    const std::size_t count = std::min(room, bytes.size());
    if (count == 0) return 0;
    std::memcpy(header.data + header.bytesRecorded, bytes.data(), count);
    header.bytesRecorded += static_cast<std::uint32_t>(count);
    return count;
}

std::uint32_t InputBufferQueue::FrontRecorded() const {
    return buffers.empty() ? 0 : buffers.front()->bytesRecorded;
}

bool InputBufferQueue::FrontFull() const {
    return !buffers.empty() && buffers.front()->bytesRecorded == buffers.front()->bufferLength;
}

void InputBufferQueue::ClearFront() {
    if (!buffers.empty()) buffers.front()->bytesRecorded = 0;
}

MidiHeader* InputBufferQueue::TakeFront() {
    if (buffers.empty()) return nullptr;
    MidiHeader* header = buffers.front();
    buffers.pop_front();
    MarkHeaderDone(*header);
    return header;
}

std::deque<MidiHeader*> InputBufferQueue::TakeAll() {
    std::deque<MidiHeader*> taken;
    taken.swap(buffers);
    for (MidiHeader* header : taken) {
        // The count is zeroed before done is set, so an owner that sees done reads 0.
        header->bytesRecorded = 0;
        MarkHeaderDone(*header);
    }
    return taken;
}

}  // namespace updater::midi
