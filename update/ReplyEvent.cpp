#include "update/ReplyEvent.h"

namespace updater {

void ReplyEvent::Expect(unsigned kinds) {
    std::lock_guard lock(mutex_);
    expected_ = kinds;
    signalled_ = false;
}

WaitResult ReplyEvent::Wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const bool woken = wake_.wait_for(lock, limit, [this] { return aborted_ || signalled_; });
    if (aborted_) {
        return WaitResult::abort;
    }
    if (!woken) {
        expected_ = 0;
        return WaitResult::timeOut;
    }
    signalled_ = false;
    return WaitResult::reply;
}

bool ReplyEvent::Pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return aborted_; });
}

void ReplyEvent::Abort() {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        replyStatus_.store(255);
    }
    wake_.notify_all();
}

bool ReplyEvent::Aborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
}

std::size_t ReplyEvent::TakeDropped(unsigned kind) {
    std::lock_guard lock(mutex_);
    const auto index = static_cast<std::size_t>(std::countr_zero(kind));
    if (index >= kindCount) {
        return 0;
    }
    const std::size_t dropped = dropped_[index];
    dropped_[index] = 0;
    return dropped;
}

void ReplyEvent::Reset() {
    std::lock_guard lock(mutex_);
    expected_ = 0;
    signalled_ = false;
}

}  // namespace updater
