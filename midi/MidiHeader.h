// The header that describes one long (system exclusive) message buffer as it
// passes between a port and the platform: the bytes, their capacity, how many
// the platform recorded, and flags the platform sets from its own threads.
#pragma once

#include <atomic>
#include <cstdint>

namespace updater::midi {

// Set by the platform once it has finished with the buffer: a send has left,
// or an input buffer has been filled (or returned by a reset).
inline constexpr std::uint32_t kMidiHeaderDone = 1u << 0;
// Set between prepare and unprepare.
inline constexpr std::uint32_t kMidiHeaderPrepared = 1u << 1;
// Set while the platform holds the buffer (an added input buffer or a send
// not yet finished); such a buffer can be neither unprepared nor freed.
inline constexpr std::uint32_t kMidiHeaderQueued = 1u << 2;

struct MidiHeader {
    std::uint8_t* data = nullptr;
    std::uint32_t bufferLength = 0;   // capacity for input, message length for output
    std::uint32_t bytesRecorded = 0;  // input only: bytes the platform wrote
    std::uintptr_t user = 0;          // the owner's own value; the platform never touches it
    // Written by the platform's threads and polled by the owner's; the done
    // bit is stored with release after the bytes, so an acquire load that
    // sees it also sees them.
    std::atomic<std::uint32_t> flags{0};
    void* platformData = nullptr;  // the backend's own bookkeeping for this header

    bool IsDone() const { return (flags.load(std::memory_order_acquire) & kMidiHeaderDone) != 0; }
};

}  // namespace updater::midi
