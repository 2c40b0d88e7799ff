#include "midi/winmm/WinmmHeaders.h"

#include <new>

namespace updater::midi::winmm {

MIDIHDR* BoundHeader(MidiHeader& header) {
    return static_cast<MIDIHDR*>(header.platformData);
}

MIDIHDR* BindHeader(MidiHeader& header) {
    if (MIDIHDR* bound = BoundHeader(header)) return bound;
    auto* bound = new (std::nothrow) MIDIHDR{};
    if (bound == nullptr) return nullptr;
    bound->lpData = reinterpret_cast<LPSTR>(header.data);
    bound->dwBufferLength = header.bufferLength;
    bound->dwUser = reinterpret_cast<DWORD_PTR>(&header);
    header.platformData = bound;
    return bound;
}

void ReleaseHeader(MidiHeader& header) {
    delete BoundHeader(header);
    header.platformData = nullptr;
    header.flags.fetch_and(~(kMidiHeaderPrepared | kMidiHeaderQueued));
}

void MarkQueued(MidiHeader& header) {
    const std::uint32_t flags = header.flags.load();
    header.flags.store((flags & ~kMidiHeaderDone) | kMidiHeaderQueued);
}

void MarkRefused(MidiHeader& header, std::uint32_t flagsBefore) {
    header.flags.store(flagsBefore & ~kMidiHeaderQueued, std::memory_order_release);
}

MidiHeader* MarkReturned(MIDIHDR& bound) {
    auto* header = reinterpret_cast<MidiHeader*>(bound.dwUser);
    if (header == nullptr) return nullptr;
    const bool done = (bound.dwFlags & MHDR_DONE) != 0;
    header->bytesRecorded =
        bound.dwBytesRecorded <= header->bufferLength ? bound.dwBytesRecorded : 0;
    std::uint32_t flags = header->flags.load() & ~kMidiHeaderQueued;
    if (done) flags |= kMidiHeaderDone;
    header->flags.store(flags, std::memory_order_release);
    return header;
}

bool DriverHolds(const MidiHeader& header) {
    const auto* bound = static_cast<const MIDIHDR*>(header.platformData);
    if (bound == nullptr) return false;
    // The driver's thread writes the flags; read them afresh.
    const auto& flags = reinterpret_cast<const volatile DWORD&>(bound->dwFlags);
    return (flags & MHDR_INQUEUE) != 0;
}

}  // namespace updater::midi::winmm
