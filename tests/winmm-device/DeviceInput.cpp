// midiIn* on the emulated device's input port, with WinMM's own checks.
#include <algorithm>
#include <cstddef>

#include "tests/winmm-device/DevicePorts.h"
#include "tests/winmm-device/HeaderRules.h"

namespace kivu_test_device {

// The handle is a map key, not a pointer, so a null, closed or made-up one is looked up without
// being followed and gives null. The shared pointer keeps the record usable by its holder after
// InClose erases it.
std::shared_ptr<DevicePorts::Input> DevicePorts::FindInput(HMIDIIN handle) const {
    const auto found = inputs_.find(reinterpret_cast<std::uintptr_t>(handle));
    return found != inputs_.end() ? found->second : nullptr;
}

MMRESULT DevicePorts::InOpen(HMIDIIN* handle, UINT id, DWORD_PTR callback, DWORD_PTR instance,
                             DWORD flags) {
    if (handle == nullptr) return MMSYSERR_INVALPARAM;
    const DWORD kind = flags & CALLBACK_TYPEMASK;
    if (kind != CALLBACK_FUNCTION && kind != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
    std::uint64_t opened = 0;
    {
        std::lock_guard lock(mutex_);
        // The port is number 0, and it can be opened once Listed() holds; a device that is back
        // but still inside its late-ports delay is refused like an absent one.
        if (!Listed() || id != 0) return MMSYSERR_BADDEVICEID;
        // One client at a time, unless the service shares the port.
        if (!multiClient_ && !CurrentInputs().empty()) return MMSYSERR_ALLOCATED;
        auto input = std::make_shared<Input>();
        input->generation = generation_;
        // With CALLBACK_NULL the stored 0 makes PostInput post nothing and return 0, so the waits
        // on its result end at once.
        input->callback = kind == CALLBACK_FUNCTION ? callback : 0;
        input->instance = instance;
        // Inputs and outputs draw keys from the same growing counter (0x4B10, then 0x4B20), so a
        // closed handle is not matched by a later open and one key cannot mean both an input and
        // an output.
        const std::uintptr_t key = nextHandle_;
        nextHandle_ += 0x10;
        input->handle = reinterpret_cast<HMIDIIN>(key);
        inputs_[key] = input;
        *handle = input->handle;
        // Posted before the lock is let go, so MIM_OPEN is queued ahead of whatever another thread
        // causes on the new handle.
        opened = PostInput(*input, MIM_OPEN, 0, 0);
    }
    // The wait is outside the lock because a callback may call these functions, which take mutex_
    // themselves.
    callbacks_.WaitDelivered(opened);
    return MMSYSERR_NOERROR;
}

MMRESULT DevicePorts::InClose(HMIDIIN handle) {
    std::uint64_t closed = 0;
    {
        std::lock_guard lock(mutex_);
        const std::shared_ptr<Input> input = FindInput(handle);
        if (!input) return MMSYSERR_INVALHANDLE;
        const auto key = reinterpret_cast<std::uintptr_t>(handle);
        // Refused before anything is changed, so the program can reset and close again. After an
        // unplug the buffers are already handed back, and a removed handle can be closed without a
        // reset.
        if (!input->buffers.empty() || KeepsHeaderOf(key)) return MIDIERR_STILLPLAYING;
        // Buffers with held callbacks have already left `buffers`, so the check above does not see
        // them; their callbacks must be queued ahead of MIM_CLOSE.
        ReleaseHeldCallbacks();
        input->started = false;  // a delivery waiting for its buffers gives up
        inputs_.erase(key);
        closed = PostInput(*input, MIM_CLOSE, 0, 0);
    }
    changed_.notify_all();
    // No callback of the handle runs once the close has returned.
    callbacks_.WaitDelivered(closed);
    return MMSYSERR_NOERROR;
}

MMRESULT DevicePorts::InStart(HMIDIIN handle) {
    {
        std::lock_guard lock(mutex_);
        const std::shared_ptr<Input> input = FindInput(handle);
        if (!input) return MMSYSERR_INVALHANDLE;
        if (Removed(*input)) return MMSYSERR_NODRIVER;
        // Callback times count from here. Starting a running input again leaves them running on;
        // starting after a stop begins again at 0 ms.
        if (!input->started) input->startedAt = Clock::now();
        input->started = true;
    }
    changed_.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT DevicePorts::InStop(HMIDIIN handle) {
    std::uint64_t returned = 0;
    {
        std::lock_guard lock(mutex_);
        const std::shared_ptr<Input> input = FindInput(handle);
        if (!input) return MMSYSERR_INVALHANDLE;
        if (Removed(*input)) return MMSYSERR_NODRIVER;
        input->started = false;
        // Held callbacks belong to buffers filled earlier, so they are posted before the partly
        // filled one is returned.
        returned = ReleaseHeldCallbacks();
        // A buffer holding part of a message goes back; empty ones stay.
        if (!input->buffers.empty() && input->buffers.front()->dwBytesRecorded > 0) {
            returned = ReturnInputBuffer(input, input->buffers.front());
        }
    }
    changed_.notify_all();
    callbacks_.WaitDelivered(returned);
    return MMSYSERR_NOERROR;
}

MMRESULT DevicePorts::InReset(HMIDIIN handle) {
    std::uint64_t returned = 0;
    {
        std::lock_guard lock(mutex_);
        const std::shared_ptr<Input> input = FindInput(handle);
        if (!input) return MMSYSERR_INVALHANDLE;
        if (Removed(*input)) return MMSYSERR_NODRIVER;
        input->started = false;
        returned = ReleaseHeldCallbacks();
        // ReturnInputBuffer takes the header out of the queue, which is what ends this loop.
        // Buffers go back in the order they were added, unused ones with 0 bytes recorded.
        while (!input->buffers.empty()) {
            returned = ReturnInputBuffer(input, input->buffers.front());
        }
    }
    changed_.notify_all();
    // Every buffer has been handed back by the time the reset returns.
    callbacks_.WaitDelivered(returned);
    return MMSYSERR_NOERROR;
}

MMRESULT DevicePorts::InPrepare(HMIDIIN handle, MIDIHDR* header, UINT size) {
    std::lock_guard lock(mutex_);
    if (!FindInput(handle)) return MMSYSERR_INVALHANDLE;
    return PrepareHeader(header, size);
}

MMRESULT DevicePorts::InUnprepare(HMIDIIN handle, MIDIHDR* header, UINT size) {
    std::lock_guard lock(mutex_);
    // No check for a removed device here: after an unplug the program must still be able to
    // unprepare its headers before it closes the handle.
    if (!FindInput(handle)) return MMSYSERR_INVALHANDLE;
    return Unprepare(reinterpret_cast<std::uintptr_t>(handle), header, size);
}

MMRESULT DevicePorts::InAddBuffer(HMIDIIN handle, MIDIHDR* header, UINT size) {
    {
        std::lock_guard lock(mutex_);
        const std::shared_ptr<Input> input = FindInput(handle);
        if (!input) return MMSYSERR_INVALHANDLE;
        if (const MMRESULT refused = QueueableHeader(header, size); refused != MMSYSERR_NOERROR) {
            return refused;
        }
        if (Removed(*input)) return MMSYSERR_NODRIVER;
        // From here until the header is handed back the queue holds the program's own pointer, so
        // header and data must stay valid. Clearing MHDR_DONE matters for a header that is added
        // again after use.
        header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
        header->dwBytesRecorded = 0;
        input->buffers.push_back(header);
    }
    changed_.notify_all();
    return MMSYSERR_NOERROR;
}

}  // namespace kivu_test_device
