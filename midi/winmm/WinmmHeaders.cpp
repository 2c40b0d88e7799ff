#include "midi/winmm/WinmmHeaders.h"

#include <atomic>

namespace updater::midi::winmm {

namespace {

DWORD FlagsNow(const MIDIHDR& header) {
    // The driver's thread writes the flags: read them from memory each time.
    const DWORD flags = reinterpret_cast<const volatile DWORD&>(header.dwFlags);
    std::atomic_thread_fence(std::memory_order_acquire);
    return flags;
}

}  // namespace

bool DriverMarkedDone(const MIDIHDR& header) {
    return (FlagsNow(header) & MHDR_DONE) != 0;
}

bool DriverMayWrite(const MIDIHDR& header, bool accepted) {
    const DWORD flags = FlagsNow(header);
    if ((flags & MHDR_INQUEUE) != 0) return true;
    return accepted && (flags & MHDR_DONE) == 0;
}

bool MayFreeAfterUnprepare(MMRESULT result, const MIDIHDR& header, bool accepted) {
    if (result == MMSYSERR_NOERROR) return true;
    // A device gone away refuses the call, yet may have handed everything back.
    return result != MIDIERR_STILLPLAYING && !DriverMayWrite(header, accepted);
}

}  // namespace updater::midi::winmm
