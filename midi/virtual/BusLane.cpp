#include "midi/virtual/BusLane.h"

#include <utility>

namespace updater::midi {

BusLane::BusLane() : thread([this] { Run(); }) {}

BusLane::~BusLane() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
        jobs.clear();
    }
    wake.notify_all();
    finished.notify_all();
    thread.join();
}

void BusLane::Post(Clock::time_point due, Job job) {
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        jobs.push_back({due, std::move(job)});
    }
    wake.notify_all();
}

void BusLane::RunUrgent(Job job) {
    if (IsLaneThread()) {
        job();
        return;
    }
    bool done = false;
    std::unique_lock lock(mutex);
    if (stopping) return;
    jobs.push_front({Clock::time_point::min(), [&] {
                         job();
                         std::lock_guard doneLock(mutex);
                         done = true;
                     }});
    wake.notify_all();
    finished.wait(lock, [&] { return done || stopping; });
}

void BusLane::WaitIdle() {
    if (IsLaneThread()) return;
    // A marker behind everything queued now: once it has run, so have they.
    bool done = false;
    std::unique_lock lock(mutex);
    if (stopping) return;
    jobs.push_back({Clock::time_point::min(), [&] {
                        std::lock_guard doneLock(mutex);
                        done = true;
                    }});
    wake.notify_all();
    finished.wait(lock, [&] { return done || stopping; });
}

void BusLane::Run() {
    std::unique_lock lock(mutex);
    while (true) {
        wake.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (stopping) return;
        const Clock::time_point due = jobs.front().due;
        if (Clock::now() < due) {
            // An urgent job may be put in front meanwhile: look again on wake.
            wake.wait_until(lock, due);
            continue;
        }
        Job job = std::move(jobs.front().job);
        jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // drop captures before reporting completion
        lock.lock();
        finished.notify_all();
    }
}

}  // namespace updater::midi
