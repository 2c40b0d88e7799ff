/*
 * Passes one flag from sender to sender under a mutex, so at most one holds the turn while the
 * others sleep in short slices.
 */
#include "midi/alsa/SendTurns.h"

#include <algorithm>

namespace updater::midi::alsa {

WaitResult SendTurns::Take(const AbortableWait& wait, Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    while (true) {
        if (wait.Aborted()) return WaitResult::aborted;
        // A free turn is granted even past the deadline; only waiting can time out.
        if (!taken) break;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return WaitResult::timedOut;
        given.wait_until(lock, std::min(deadline, now + kAbortCheck));
    }
    taken = true;
    return WaitResult::ready;
}

void SendTurns::Give() {
    {
        std::lock_guard lock(mutex);
        taken = false;
    }
    // Every waiter looks: one that was aborted meanwhile leaves without it.
    given.notify_all();
}

}  // namespace updater::midi::alsa
