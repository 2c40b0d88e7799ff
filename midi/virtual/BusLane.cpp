#include "midi/virtual/BusLane.h"

#include <utility>

namespace updater::midi {

namespace {

using Clock = BusLane::Clock;

// A timed wait wakes tens of microseconds late, which a fast link model would
// count as time on the wire. The last stretch before a job is due is waited
// out by yielding instead.
constexpr std::chrono::microseconds kYieldBeforeDue{200};

}  // namespace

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
    // The lane is idle only once its thread is done with the marker too, so
    // that a claim right after this call finds it free.
    bool done = false;
    std::unique_lock lock(mutex);
    if (stopping) return;
    jobs.push_back({Clock::time_point::min(), [&] {
                        std::lock_guard doneLock(mutex);
                        done = true;
                    }});
    wake.notify_all();
    finished.wait(lock, [&] { return (done && !running) || stopping; });
}

bool BusLane::IsLaneThread() const {
    const std::thread::id self = std::this_thread::get_id();
    return self == thread.get_id() || self == claimer.load();
}

bool BusLane::TryClaim() {
    std::lock_guard lock(mutex);
    if (stopping || claimed || running || !jobs.empty()) return false;
    claimed = true;
    claimer.store(std::this_thread::get_id());
    return true;
}

void BusLane::RunClaimed(Clock::time_point due, Job job) {
    while (Clock::now() < due) std::this_thread::yield();  // short: a reply's time on the wire
    job();
    job = nullptr;
    bool posted = false;
    {
        std::lock_guard lock(mutex);
        claimed = false;
        claimer.store(std::thread::id{});
        posted = !jobs.empty();
    }
    // Only jobs posted meanwhile (a flush's marker among them) need the lane's
    // thread; waking it for nothing would cost a hand-off on every reply.
    if (posted) {
        wake.notify_all();
        finished.notify_all();
    }
}

void BusLane::Run() {
    std::unique_lock lock(mutex);
    while (true) {
        wake.wait(lock, [&] { return stopping || (!jobs.empty() && !claimed); });
        if (stopping) return;
        const Clock::time_point due = jobs.front().due;
        const Clock::time_point now = Clock::now();
        // An urgent job may be put in front meanwhile: look again after either wait.
        if (now < due) {
            if (due - now > kYieldBeforeDue) {
                wake.wait_until(lock, due - kYieldBeforeDue);
            } else {
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
            }
            continue;
        }
        Job job = std::move(jobs.front().job);
        jobs.pop_front();
        running = true;
        lock.unlock();
        job();
        job = nullptr;  // drop captures before reporting completion
        lock.lock();
        running = false;
        finished.notify_all();
    }
}

}  // namespace updater::midi
