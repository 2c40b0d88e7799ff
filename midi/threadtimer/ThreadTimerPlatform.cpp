#include "midi/threadtimer/ThreadTimerPlatform.h"

#include <chrono>
#include <utility>
#include <vector>

namespace updater::midi {

namespace {
using Clock = std::chrono::steady_clock;

// After a stall the timer catches up with the ticks it missed (so a busy
// tick delays the next ones rather than losing them), but not with more
// than this many: a long stall would otherwise end in a burst of ticks.
constexpr int kMaxCatchUpTicks = 10;
}  // namespace

struct ThreadTimerPlatform::Event {
    unsigned id = 0;
    std::chrono::milliseconds period{1};
    TimerCallback callback = nullptr;
    void* user = nullptr;

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool wakeRequested = false;
    bool restRequested = false;
    std::thread thread;
};

ThreadTimerPlatform::~ThreadTimerPlatform() {
    std::vector<unsigned> ids;
    {
        std::lock_guard lock(mutex);
        for (const auto& entry : events) ids.push_back(entry.first);
    }
    for (unsigned id : ids) KillEvent(id);
}

unsigned ThreadTimerPlatform::CreatePeriodicEvent(unsigned periodMs, TimerCallback callback,
                                                  void* user) {
    if (periodMs == 0 || callback == nullptr) return 0;
    auto event = std::make_shared<Event>();
    event->period = std::chrono::milliseconds(periodMs);
    event->callback = callback;
    event->user = user;

    std::lock_guard lock(mutex);
    do {
        ++lastId;
    } while (lastId == 0 || events.count(lastId) != 0);
    event->id = lastId;
    // The thread starts while the lock is held, so a KillEvent for this id
    // can only find the event once its thread object is in place.
    event->thread = std::thread(&ThreadTimerPlatform::RunEvent, event);
    events.emplace(event->id, event);
    return event->id;
}

bool ThreadTimerPlatform::KillEvent(unsigned timerId) {
    std::shared_ptr<Event> event;
    {
        std::lock_guard lock(mutex);
        auto found = events.find(timerId);
        if (found == events.end()) return false;
        event = std::move(found->second);
        events.erase(found);
    }
    {
        std::lock_guard lock(event->mutex);
        event->stopping = true;
    }
    event->wake.notify_all();
    if (event->thread.get_id() == std::this_thread::get_id()) {
        // Killed from its own callback: that callback is the last, and the
        // thread ends as soon as it returns, holding its own share of Event.
        event->thread.detach();
    } else {
        event->thread.join();
    }
    return true;
}

std::shared_ptr<ThreadTimerPlatform::Event> ThreadTimerPlatform::FindEvent(unsigned timerId) {
    std::lock_guard lock(mutex);
    auto found = events.find(timerId);
    return found == events.end() ? nullptr : found->second;
}

void ThreadTimerPlatform::WakeEvent(unsigned timerId) {
    const std::shared_ptr<Event> event = FindEvent(timerId);
    if (!event) return;
    {
        std::lock_guard lock(event->mutex);
        event->wakeRequested = true;
    }
    event->wake.notify_all();
}

void ThreadTimerPlatform::RestEvent(unsigned timerId) {
    const std::shared_ptr<Event> event = FindEvent(timerId);
    // Only a tick knows that nothing is left for the ticks after it.
    if (!event || event->thread.get_id() != std::this_thread::get_id()) return;
    std::lock_guard lock(event->mutex);
    event->restRequested = true;
}

void ThreadTimerPlatform::RunEvent(std::shared_ptr<Event> event) {
    Clock::time_point deadline = Clock::now() + event->period;
    std::unique_lock lock(event->mutex);
    while (true) {
        event->wake.wait_until(lock, deadline,
                               [&] { return event->stopping || event->wakeRequested; });
        if (event->stopping) return;
        event->wakeRequested = false;

        // A woken tick comes early and leaves the schedule as it was.
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            deadline += event->period;
            if (now - deadline > kMaxCatchUpTicks * event->period) deadline = now + event->period;
        }

        lock.unlock();
        event->callback(event->user);
        lock.lock();

        if (event->restRequested) {
            event->restRequested = false;
            // A wake since this tick began ends the rest at once.
            event->wake.wait(lock, [&] { return event->stopping || event->wakeRequested; });
            // The woken tick comes now; the regular ones follow from here.
            deadline = Clock::now() + event->period;
        }
    }
}

}  // namespace updater::midi
