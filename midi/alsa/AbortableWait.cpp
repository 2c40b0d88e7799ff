/*
 * An atomic flag answers waits that begin after Abort, while the eventfd wakes one already blocked
 * in ppoll. Wait polls a private copy of the caller's set with the eventfd in front, and writes
 * revents back only when it returns ready.
 */
#include "midi/alsa/AbortableWait.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <vector>

namespace updater::midi::alsa {

AbortableWait::AbortableWait() : abortFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

AbortableWait::~AbortableWait() {
    if (abortFd >= 0) close(abortFd);
}

void AbortableWait::Abort() {
    aborted.store(true);
    // Never read: the descriptor stays readable for every later wait.
    const std::uint64_t one = 1;
    if (abortFd >= 0) (void)!write(abortFd, &one, sizeof one);
}

WaitResult AbortableWait::Wait(std::span<pollfd> fds, Clock::time_point until) {
    if (aborted.load()) return WaitResult::aborted;
    if (abortFd < 0) return WaitResult::failed;
    std::vector<pollfd> all;
    all.reserve(fds.size() + 1);
    all.push_back({abortFd, POLLIN, 0});
    all.insert(all.end(), fds.begin(), fds.end());
    while (true) {
        // Worked out anew each round, so an interrupting signal does not lengthen the wait. A time
        // already past gives timedOut without polling.
        const Clock::duration left = until - Clock::now();
        if (left <= Clock::duration::zero()) return WaitResult::timedOut;
        // ppoll, not poll: a pacing pause is a few milliseconds and must not
        // be rounded up to whole ones.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // 1.25 s becomes 1 s and 250,000,000 ns.
        const timespec timeout{static_cast<std::time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        for (pollfd& fd : all) fd.revents = 0;
        const int ready = ppoll(all.data(), all.size(), &timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WaitResult::failed;
        }
        // Abort wins even when a descriptor is ready too.
        if (aborted.load() || (all[0].revents & POLLIN) != 0) return WaitResult::aborted;
        if (ready > 0) {
            // Shifted by one because slot 0 holds the eventfd.
            for (std::size_t i = 0; i < fds.size(); ++i) fds[i].revents = all[i + 1].revents;
            return WaitResult::ready;
        }
    }
}

}  // namespace updater::midi::alsa
