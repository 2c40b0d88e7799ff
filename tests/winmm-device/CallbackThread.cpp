/*
 * Runs queued calls in order on one thread, unlocking the queue during each call so that a call
 * may post more. Post numbers calls from 1; WaitDelivered compares that number with the count of
 * finished calls.
 */
#include "tests/winmm-device/CallbackThread.h"

#include <utility>

namespace kivu_test_device {

CallbackThread::CallbackThread() : thread_([this] { Run(); }) {}

CallbackThread::~CallbackThread() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::uint64_t CallbackThread::Post(std::function<void()> call) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        number = ++posted_;
    }
    changed_.notify_all();
    return number;
}

void CallbackThread::WaitDelivered(std::uint64_t number) {
    if (OnThisThread()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return delivered_ >= number || stop_; });
}

void CallbackThread::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || !calls_.empty(); });
        // Stopping does not drop work: with calls still queued the loop goes on, and the thread
        // ends once the queue is empty.
        if (calls_.empty()) return;
        std::function<void()> call = std::move(calls_.front());
        calls_.pop_front();
        lock.unlock();
        call();
        lock.lock();
        ++delivered_;
        changed_.notify_all();
    }
}

}  // namespace kivu_test_device
