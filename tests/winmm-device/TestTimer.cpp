/*
 * Keeps timed events in a map and runs their callbacks from a single thread that sleeps until the
 * earliest due time. SetEvent and KillEvent change the map under the mutex, and SetEvent wakes the
 * thread so that it looks again for the earliest event. Run drops the mutex for the length of a
 * callback and leaves the event's id in running_, which a synchronous KillEvent waits on. Period
 * requests are only counted and do not change the thread's timing.
 */
#include "tests/winmm-device/TestTimer.h"

#include <algorithm>

namespace kivu_test_device {

TestTimer::TestTimer() : thread_([this] { Run(); }) {}

TestTimer::~TestTimer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

MMRESULT TestTimer::GetDevCaps(TIMECAPS* caps, UINT size) const {
    if (caps == nullptr || size < sizeof *caps) return TIMERR_NOCANDO;
    caps->wPeriodMin = kPeriodMin;
    caps->wPeriodMax = kPeriodMax;
    return TIMERR_NOERROR;
}

MMRESULT TestTimer::BeginPeriod(UINT period) {
    if (period < kPeriodMin || period > kPeriodMax) return TIMERR_NOCANDO;
    std::lock_guard lock(mutex_);
    ++raised_[period];
    return TIMERR_NOERROR;
}

MMRESULT TestTimer::EndPeriod(UINT period) {
    std::lock_guard lock(mutex_);
    const auto found = raised_.find(period);
    if (found == raised_.end()) return TIMERR_NOCANDO;
    if (--found->second == 0) raised_.erase(found);
    return TIMERR_NOERROR;
}

UINT TestTimer::SetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user,
                         UINT flags) {
    // TIME_CALLBACK_FUNCTION is 0, so kind equals it just when neither event-object flag is set.
    const UINT kind = flags & (TIME_CALLBACK_EVENT_SET | TIME_CALLBACK_EVENT_PULSE);
    if (callback == nullptr || kind != TIME_CALLBACK_FUNCTION) return 0;
    if (delay < kPeriodMin || delay > kPeriodMax || resolution > kPeriodMax) return 0;
    UINT id = 0;
    {
        std::lock_guard lock(mutex_);
        id = ++lastId_;
        // After the counter wraps, 0 is skipped: it means refused to the caller and no callback in
        // running_.
        if (id == 0) id = ++lastId_;
        Event& event = events_[id];
        event.period = std::chrono::milliseconds(delay);
        event.periodic = (flags & TIME_PERIODIC) != 0;
        event.synchronousKill = (flags & TIME_KILL_SYNCHRONOUS) != 0;
        event.callback = callback;
        event.user = user;
        event.due = Clock::now() + event.period;
    }
    changed_.notify_all();
    return id;
}

MMRESULT TestTimer::KillEvent(UINT id) {
    std::unique_lock lock(mutex_);
    const auto found = events_.find(id);
    if (found == events_.end()) return MMSYSERR_INVALPARAM;
    const bool wait = found->second.synchronousKill;
    events_.erase(found);
    // A callback that kills its own event would wait for itself forever, so the timer thread skips
    // the wait.
    if (wait && std::this_thread::get_id() != thread_.get_id()) {
        changed_.wait(lock, [&] { return running_ != id; });
    }
    return TIMERR_NOERROR;
}

DWORD TestTimer::Milliseconds() const {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
    return static_cast<DWORD>(elapsed.count());
}

void TestTimer::Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (events_.empty()) {
            changed_.wait(lock);
            continue;
        }
        auto next = std::min_element(events_.begin(), events_.end(), [](const auto& a, const auto& b) {
            return a.second.due < b.second.due;
        });
        const Clock::time_point now = Clock::now();
        if (now < next->second.due) {
            changed_.wait_until(lock, next->second.due);
            continue;
        }
        const UINT id = next->first;
        Event& event = next->second;
        const LPTIMECALLBACK callback = event.callback;
        const DWORD_PTR user = event.user;
        // With period 10, due at 100 and run at 135, the next tick is due at 135, not 110, and the
        // one after at 145.
        if (event.periodic) {
            // A late tick delays the ones after it; they are not bunched up.
            event.due = std::max(event.due + event.period, now);
        } else {
            events_.erase(next);
        }
        running_ = id;
        // Unlocked so that the callback can set or kill events itself; its pointer and user value
        // were copied because the event may be erased by now.
        lock.unlock();
        callback(id, 0, user, 0, 0);
        lock.lock();
        running_ = 0;
        changed_.notify_all();
    }
}

}  // namespace kivu_test_device
