/*
 * Passes one reply at a time from the dispatcher to the worker, with all state but the status
 * guarded by one mutex. The worker calls Expect, sends, then calls Wait; a wait that runs out
 * records a debt, which later replies pay off before one can count as an answer.
 */
#include "update/ReplyEvent.h"

#include <algorithm>
#include <utility>

namespace updater {

void ReplyEvent::Expect(unsigned kinds) {
    std::lock_guard lock(mutex_);
    expected_ = kinds;
    signalled_ = false;
}

WaitResult ReplyEvent::Wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const bool woken = wake_.wait_for(lock, limit, [this] { return aborted_ || signalled_; });
    // Tested before the signal, so an abort wins even when a reply has also arrived.
    if (aborted_) {
        return WaitResult::abort;
    }
    if (!woken) {
        if (expected_ != 0) {
            AddDebt(expected_);
        }
        expected_ = 0;
        return WaitResult::timeOut;
    }
    signalled_ = false;
    return WaitResult::reply;
}

unsigned ReplyEvent::TakenKind() const {
    std::lock_guard lock(mutex_);
    return takenKind_;
}

bool ReplyEvent::Pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return aborted_; });
}

void ReplyEvent::Abort() {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        // Stored under the lock: Deliver checks aborted_ under the same lock, so no later reply
        // can replace the 255.
        replyStatus_.store(255);
    }
    wake_.notify_all();
}

bool ReplyEvent::Aborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
}

// Leaves aborted_ and the unexpected_ count as they are.
void ReplyEvent::Reset() {
    std::lock_guard lock(mutex_);
    expected_ = 0;
    takenKind_ = 0;
    signalled_ = false;
    debtEntries_ = 0;
}

std::size_t ReplyEvent::Owed() const {
    std::lock_guard lock(mutex_);
    std::size_t owed = 0;
    for (std::size_t i = 0; i < debtEntries_; ++i) {
        owed += debts_[i].count;
    }
    return owed;
}

std::size_t ReplyEvent::TakeUnanswering() {
    std::lock_guard lock(mutex_);
    return std::exchange(unexpected_, 0);
}

void ReplyEvent::AddDebt(unsigned kinds) {
    // Only the newest entry may grow; adding to an older one would lose the order of the commands.
    if (debtEntries_ > 0 && debts_[debtEntries_ - 1].kinds == kinds) {
        ++debts_[debtEntries_ - 1].count;
    } else if (debtEntries_ < maxDebtEntries) {
        debts_[debtEntries_++] = {kinds, 1};
    } else {
        // Not reached by an update run: the count stays right, the kinds grow.
        debts_[maxDebtEntries - 1].kinds |= kinds;
        ++debts_[maxDebtEntries - 1].count;
    }
}

bool ReplyEvent::PayDebt(unsigned kind) {
    // With debts {4, 1} then {2, 3}, a reply of kind 2 skips the first entry and leaves {2, 2}.
    for (std::size_t i = 0; i < debtEntries_; ++i) {
        if ((debts_[i].kinds & kind) == 0) {
            continue;
        }
        if (--debts_[i].count == 0) {
            // Closes the gap so the remaining debts stay oldest first.
            std::copy(debts_.begin() + static_cast<std::ptrdiff_t>(i + 1),
                      debts_.begin() + static_cast<std::ptrdiff_t>(debtEntries_),
                      debts_.begin() + static_cast<std::ptrdiff_t>(i));
            --debtEntries_;
        }
        return true;
    }
    return false;
}

}  // namespace updater
