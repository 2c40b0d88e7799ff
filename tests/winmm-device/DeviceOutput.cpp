// midiOut* on the emulated device's output port, with WinMM's own checks.
#include <cstddef>

#include "tests/winmm-device/DevicePorts.h"
#include "tests/winmm-device/HeaderRules.h"

namespace kivu_test_device {

// The caller shares ownership of the record, so the link thread can go on using an output that is
// closed while it waits.
std::shared_ptr<DevicePorts::Output> DevicePorts::FindOutput(HMIDIOUT handle) const {
    const auto found = outputs_.find(reinterpret_cast<std::uintptr_t>(handle));
    return found != outputs_.end() ? found->second : nullptr;
}

MMRESULT DevicePorts::OutOpen(HMIDIOUT* handle, UINT id, DWORD_PTR callback, DWORD_PTR instance,
                              DWORD flags) {
    if (handle == nullptr) return MMSYSERR_INVALPARAM;
    const DWORD kind = flags & CALLBACK_TYPEMASK;
    if (kind != CALLBACK_FUNCTION && kind != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
    std::uint64_t opened = 0;
    {
        std::lock_guard lock(mutex_);
        // The same listing rule as for inputs: both ports appear and disappear together, each as
        // device number 0.
        if (!Listed() || id != 0) return MMSYSERR_BADDEVICEID;
        // One client at a time, unless the service shares the port.
        if (!multiClient_ && AnyCurrentOutput()) return MMSYSERR_ALLOCATED;
        auto output = std::make_shared<Output>();
        output->generation = generation_;
        output->callback = kind == CALLBACK_FUNCTION ? callback : 0;
        output->instance = instance;
        // The counter is shared with InOpen, so KeepsHeaderOf can tell whose header is kept from
        // the number alone.
        const std::uintptr_t key = nextHandle_;
        nextHandle_ += 0x10;
        output->handle = reinterpret_cast<HMIDIOUT>(key);
        outputs_[key] = output;
        *handle = output->handle;
        opened = PostOutput(*output, MOM_OPEN, 0);
    }
    // Zero without a callback, which returns at once; otherwise MOM_OPEN has run before the
    // program gets its handle back, unless the open itself came from a callback.
    callbacks_.WaitDelivered(opened);
    return MMSYSERR_NOERROR;
}

MMRESULT DevicePorts::OutClose(HMIDIOUT handle) {
    std::uint64_t closed = 0;
    {
        std::lock_guard lock(mutex_);
        const std::shared_ptr<Output> output = FindOutput(handle);
        if (!output) return MMSYSERR_INVALHANDLE;
        const auto key = reinterpret_cast<std::uintptr_t>(handle);
        // A header being sent stays at the front of `pending` until its last byte has left, so a
        // close in the middle of a message is refused too.
        if (!output->pending.empty() || KeepsHeaderOf(key)) return MIDIERR_STILLPLAYING;
        outputs_.erase(key);
        // The local shared pointer keeps the record alive after the erase, and PostOutput copies
        // what the callback needs.
        closed = PostOutput(*output, MOM_CLOSE, 0);
    }
    changed_.notify_all();
    callbacks_.WaitDelivered(closed);
    return MMSYSERR_NOERROR;
}

MMRESULT DevicePorts::OutReset(HMIDIOUT handle) {
    std::uint64_t returned = 0;
    {
        std::lock_guard lock(mutex_);
        const std::shared_ptr<Output> output = FindOutput(handle);
        if (!output) return MMSYSERR_INVALHANDLE;
        if (Removed(*output)) return MMSYSERR_NODRIVER;
        // Held past the reset: still queued, done only once the delay is
        // over; the close does not wait for it.
        while (holdPastReset_.count() > 0 && !output->pending.empty()) {
            // The handle field is 0, so the close does not wait for this entry, while the shared
            // output keeps the record there for its MOM_DONE. MHDR_INQUEUE stays set. With a 50 ms
            // hold and three pending sends, all three fall due about 50 ms from now, not one after
            // another.
            late_.push_back(
                {output, 0, output->pending.front().header, Clock::now() + holdPastReset_});
            output->pending.pop_front();
        }
        // After a hold nothing is left here, `returned` stays 0 and the reset returns without
        // waiting for a callback.
        while (!output->pending.empty()) {
            returned = ReturnOutputHeader(output, output->pending.front().header);
        }
    }
    // Wakes the output link if it is timing one of these headers; it finds the header gone and
    // drops the message without counting it or handing it to the device.
    changed_.notify_all();
    callbacks_.WaitDelivered(returned);
    return MMSYSERR_NOERROR;
}

MMRESULT DevicePorts::OutPrepare(HMIDIOUT handle, MIDIHDR* header, UINT size) {
    std::lock_guard lock(mutex_);
    if (!FindOutput(handle)) return MMSYSERR_INVALHANDLE;
    return PrepareHeader(header, size);
}

MMRESULT DevicePorts::OutUnprepare(HMIDIOUT handle, MIDIHDR* header, UINT size) {
    std::lock_guard lock(mutex_);
    // Checks that the handle is open but not whether its device was removed, so headers can be
    // cleaned up after an unplug.
    if (!FindOutput(handle)) return MMSYSERR_INVALHANDLE;
    return Unprepare(reinterpret_cast<std::uintptr_t>(handle), header, size);
}

MMRESULT DevicePorts::OutLongMsg(HMIDIOUT handle, MIDIHDR* header, UINT size) {
    {
        std::lock_guard lock(mutex_);
        const std::shared_ptr<Output> output = FindOutput(handle);
        if (!output) return MMSYSERR_INVALHANDLE;
        // The header is checked before the removal, so a header that cannot be queued gets its own
        // error even on a removed device.
        if (const MMRESULT refused = QueueableHeader(header, size); refused != MMSYSERR_NOERROR) {
            return refused;
        }
        if (Removed(*output)) return MMSYSERR_NODRIVER;
        // The flags change under the lock, before the link thread can see the header; set later,
        // they could overwrite the MHDR_DONE of a send already finished.
        header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
        // The number orders sends across handles: if A queues 1 and 3 and B queues 2, NextSender
        // takes A, B, A. The call returns without waiting for the cable.
        output->pending.push_back({header, ++sendOrder_});
    }
    changed_.notify_all();
    return MMSYSERR_NOERROR;
}

}  // namespace kivu_test_device
