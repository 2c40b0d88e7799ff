/*
 * Queues calls from other threads and runs them one at a time on the thread inside Run. Calls to
 * run soon wait in a queue, delayed ones in a map ordered by due time, both under one mutex;
 * RunOne moves a due call behind the ready ones, then runs the front one. Quit sets a flag that
 * Run consumes.
 */
#include "shell/EventLoop.h"

#include <algorithm>

namespace updater::shell {

void EventLoop::Post(std::function<void()> call) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(call));
    }
    wake_.notify_all();
}

void EventLoop::PostDelayed(std::chrono::milliseconds delay, std::function<void()> call) {
    {
        std::lock_guard lock(mutex_);
        delayed_.emplace(std::make_pair(Clock::now() + delay, nextSequence_++), std::move(call));
    }
    wake_.notify_all();
}

bool EventLoop::RunOne(std::unique_lock<std::mutex>& lock) {
    if (!delayed_.empty() && delayed_.begin()->first.first <= Clock::now()) {
        ready_.push_back(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
    }
    if (ready_.empty()) {
        return false;
    }
    auto call = std::move(ready_.front());
    ready_.pop_front();
    // Released while the call runs, so that it can itself post or quit without deadlocking on the
    // mutex.
    lock.unlock();
    call();
    lock.lock();
    return true;
}

bool EventLoop::Run(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (quit_) {
            // Cleared on the way out, so the next Run does not end at once; calls still queued
            // stay for it.
            quit_ = false;
            return true;
        }
        if (done) {
            lock.unlock();
            const bool finished = done();
            lock.lock();
            if (finished) {
                return true;
            }
        }
        if (RunOne(lock)) {
            continue;
        }
        if (Clock::now() >= end) {
            return false;
        }
        auto until = end;
        // Sleeps no longer than to the next due call: with 500 ms left and a call due in 20, it
        // waits 20.
        if (!delayed_.empty() && delayed_.begin()->first.first < until) {
            until = delayed_.begin()->first.first;
        }
        // `done` may watch values that other threads change without posting.
        if (done) {
            until = std::min(until, Clock::now() + std::chrono::milliseconds(2));
        }
        wake_.wait_until(lock, until, [&] { return quit_ || !ready_.empty(); });
    }
}

void EventLoop::Quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
}

}  // namespace updater::shell
