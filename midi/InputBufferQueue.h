// The long-message buffers a host added to one open input, as a driver keeps
// them: added to the back, filled from the front, handed back done. Both the
// virtual bus and the sequencer backend use it; neither locks inside it, so
// its owner guards it with its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

#include "midi/MidiHeader.h"

namespace updater::midi {

// Prepare and unprepare as every backend checks them: a header needs bytes
// to prepare, and cannot be unprepared while the platform holds it.
bool PrepareHeader(MidiHeader& header);
bool UnprepareHeader(MidiHeader& header);
// The platform lets go of the header; the done bit is stored after the
// bytes, so an owner that sees it sees them too.
void MarkHeaderDone(MidiHeader& header);
// For a send: prepared and not already held; taken over, done cleared.
bool QueueHeaderForSend(MidiHeader& header);

class InputBufferQueue {
  public:
    // False when the header is not prepared or already added.
    bool Add(MidiHeader& header);
    bool Empty() const { return buffers.empty(); }

    // Copies as much of `bytes` as the oldest buffer has room for, after what
    // it holds already; returns how many (0 when no buffer is added).
    std::size_t Write(std::span<const std::uint8_t> bytes);
    // Bytes the oldest buffer holds so far, and whether it has no room left.
    std::uint32_t FrontRecorded() const;
    bool FrontFull() const;
    // Forgets what the oldest buffer holds so far (a cut message).
    void ClearFront();

    // The oldest buffer, taken out and marked done with what it holds;
    // null when none is added.
    MidiHeader* TakeFront();
    // Every buffer, oldest first, marked done and holding nothing: a reset.
    std::deque<MidiHeader*> TakeAll();

  private:
    std::deque<MidiHeader*> buffers;
};

}  // namespace updater::midi
