// Headers the driver keeps longer than WinMM's rules say, on request: past
// a reset, or past an unprepare it refused. Once the delay is over it
// writes into each, as a driver finishing with a header does, whatever the
// program has done with that memory meanwhile.
#include <algorithm>

#include "tests/winmm-device/DevicePorts.h"
#include "tests/winmm-device/HeaderRules.h"

namespace kivu_test_device {

MMRESULT DevicePorts::Unprepare(std::uintptr_t handle, MIDIHDR* header, UINT size) {
    const bool kept = std::any_of(late_.begin(), late_.end(),
                                  [&](const Late& late) { return late.header == header; });
    if (kept) return MIDIERR_STILLPLAYING;
    if (holdAtUnprepare_ && header != nullptr && (header->dwFlags & MHDR_PREPARED) != 0 &&
        (header->dwFlags & MHDR_INQUEUE) == 0) {
        late_.push_back({nullptr, handle, header, Clock::now() + *holdAtUnprepare_});
        holdAtUnprepare_.reset();
        changed_.notify_all();
        return MIDIERR_STILLPLAYING;
    }
    return UnprepareHeader(header, size);
}

bool DevicePorts::KeepsHeaderOf(std::uintptr_t handle) const {
    return std::any_of(late_.begin(), late_.end(),
                       [&](const Late& late) { return late.handle == handle; });
}

void DevicePorts::RunLateWrites() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (late_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto first = std::min_element(
            late_.begin(), late_.end(), [](const Late& a, const Late& b) { return a.due < b.due; });
        if (Clock::now() < first->due) {
            changed_.wait_until(lock, first->due);
            continue;
        }
        const Late late = *first;
        late_.erase(first);
        LARGE_INTEGER counter{};
        QueryPerformanceCounter(&counter);
        lateWrites_.push_back({late.header, counter.QuadPart});
        late.header->dwBytesRecorded = late.header->dwBufferLength;
        late.header->dwFlags = (late.header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        if (late.output) {
            PostOutput(*late.output, MOM_DONE, reinterpret_cast<DWORD_PTR>(late.header));
        }
        changed_.notify_all();
    }
}

}  // namespace kivu_test_device
