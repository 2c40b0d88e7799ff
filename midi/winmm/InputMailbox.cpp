/*
 * A ring of returned buffers under one mutex: OnDriver filters the driver's messages and Put
 * appends, while Take waits and removes the oldest. Stop wakes the waiting taker, which still
 * receives what is left before it gets nothing.
 */
#include "midi/winmm/InputMailbox.h"

namespace updater::midi::winmm {

void CALLBACK InputMailbox::OnDriver(HMIDIIN /*device*/, UINT message, DWORD_PTR instance,
                                     DWORD_PTR param1, DWORD_PTR /*param2*/) {
    auto* mailbox = reinterpret_cast<InputMailbox*>(instance);
    if (mailbox == nullptr || param1 == 0) return;
    // Short messages (MIM_DATA) are not kept; open and close need nothing.
    if (message != MIM_LONGDATA && message != MIM_LONGERROR) return;
    mailbox->Put({reinterpret_cast<MIDIHDR*>(param1), message == MIM_LONGERROR});
}

void InputMailbox::Put(Returned returned) {
    {
        std::lock_guard lock(mutex);
        // More buffers than were ever added cannot come back.
        if (count == slots.size()) return;
        // The next free slot, wrapping round: with `first` at 14 and `count` at 3, 17 % 16 gives
        // slot 1.
        slots[(first + count) % slots.size()] = returned;
        ++count;
    }
    changed.notify_one();
}

std::optional<InputMailbox::Returned> InputMailbox::Take() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return count != 0 || stopped; });
    if (count == 0) return std::nullopt;
    const Returned returned = slots[first];
    first = (first + 1) % slots.size();
    --count;
    return returned;
}

void InputMailbox::Stop() {
    {
        std::lock_guard lock(mutex);
        stopped = true;
    }
    changed.notify_one();
}

}  // namespace updater::midi::winmm
