// How the update worker sleeps until a reply, the abort or its time limit.
// Where the run has a thread of its own, a condition variable. A web page has
// one thread, so there the run's stack is set aside (RunSuspension.h) and the
// page's event loop goes on until a wake or the time limit brings it back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__EMSCRIPTEN__)
#include "midi/RunSuspension.h"
#endif

namespace updater {

#if defined(__EMSCRIPTEN__)

class RunWakeup {
  public:
    // As std::condition_variable::wait_for with a predicate: `lock` is held
    // while `ready` is asked and released while the run is set aside.
    template <typename Predicate>
    bool wait_for(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit,
                  Predicate ready) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + limit;
        while (!ready()) {
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                return false;
            }
            lock.unlock();
            SuspendRunFor(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
            lock.lock();
        }
        return true;
    }
    void notify_all() { ResumeSuspendedRun(); }
};

#else

using RunWakeup = std::condition_variable;

#endif

}  // namespace updater
