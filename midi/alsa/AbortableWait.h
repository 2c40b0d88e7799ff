// The output's waits (for room in the kernel's buffers, and the pauses that
// pace a long message) end early once the send is aborted: an eventfd that
// Abort makes readable sits in every wait's poll set, so another thread's
// Abort wakes a sender at once rather than after its next timeout.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <span>

namespace updater::midi::alsa {

enum class WaitResult {
    ready,     // one of the descriptors waited on is ready
    aborted,   // Abort was called, before or during the wait
    timedOut,  // the time given passed first
    failed,    // the wait itself failed
    gone,      // the device behind the descriptors was removed
};

class AbortableWait {
  public:
    using Clock = std::chrono::steady_clock;

    AbortableWait();
    ~AbortableWait();
    AbortableWait(const AbortableWait&) = delete;
    AbortableWait& operator=(const AbortableWait&) = delete;

    // False when the eventfd could not be made: such a wait cannot be
    // aborted, so it is not to be used.
    bool Ok() const { return abortFd >= 0; }

    // From any thread; lasting: every later wait returns aborted at once.
    void Abort();
    bool Aborted() const { return aborted.load(); }

    // Waits until one of `fds` reports an event it asks for, Abort, or
    // `until`. The revents of `fds` are set as poll sets them.
    WaitResult Wait(std::span<pollfd> fds, Clock::time_point until);
    // Waits until `until` unless aborted first: timedOut is its normal end.
    WaitResult Pause(Clock::time_point until) { return Wait({}, until); }

  private:
    int abortFd = -1;
    std::atomic<bool> aborted{false};
};

}  // namespace updater::midi::alsa
