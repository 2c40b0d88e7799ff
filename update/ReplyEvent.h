// The hand-over of one device reply from the reply dispatcher (timer thread)
// to the update worker, with the abort of a closing dialog.
//
// Replies carry no sequence number, so a reply that comes after its wait has
// given up could be taken for the answer to a later command. Two rules keep
// that from happening:
// - A reply is taken only while a command is under way that expects its kind:
//   the worker names the kinds right before it sends, and the first reply
//   taken ends the expectation.
// - Every wait that runs out leaves a debt: its command may still be answered.
//   Debts last until paid or until the next run; each reply pays the oldest
//   debt that its kind can pay before it may answer the command under way.
//   A device that lost a reply thus never gets another command's reply counted
//   for it: the count of replies has to catch up with the count of sends.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>

#include "update/RunWakeup.h"

namespace updater {

// Kinds of device reply, as bits, so that a wait may expect several.
namespace replyKind {
inline constexpr unsigned identity = 1u << 0;    // the device's Identity Reply
inline constexpr unsigned status = 1u << 1;      // a status for the last command
inline constexpr unsigned deviceInfo = 1u << 2;  // the boot tag report
inline constexpr unsigned readBack = 1u << 3;    // read-back data; no command asks for it
}  // namespace replyKind

enum class WaitResult { reply, timeOut, abort };

class ReplyEvent {
  public:
    explicit ReplyEvent(std::atomic<int>& replyStatus) : replyStatus_(replyStatus) {}

    // Worker, right before it sends a command: drop a reply not yet waited
    // for and take only replies of `kinds` from now on.
    void Expect(unsigned kinds);

    // Dispatcher: offers a reply of `kind`. A reply that pays a debt, comes
    // while no command expects its kind, or comes after the abort is dropped.
    // Otherwise `store` writes the reply's data, `replyStatus` takes `status`
    // (if the reply carries one), the event is signalled, and true is
    // returned. `store` runs under the event's lock, so the worker reads the
    // data only after it.
    template <typename Store>
    bool Deliver(unsigned kind, std::optional<int> status, Store&& store) {
        {
            std::lock_guard lock(mutex_);
            if (aborted_ || PayDebt(kind) || (expected_ & kind) == 0) {
                ++unexpected_;
                return false;
            }
            store();
            if (status) {
                replyStatus_.store(*status);
            }
            takenKind_ = kind;
            expected_ = 0;
            signalled_ = true;
        }
        wake_.notify_all();
        return true;
    }
    bool Deliver(unsigned kind, std::optional<int> status) {
        return Deliver(kind, status, [] {});
    }

    // Worker: waits up to `limit` for the reply. A reply delivered before the
    // wait began releases it at once. A wait that runs out turns what it
    // expected into a debt. Once aborted, every wait returns abort at once.
    WaitResult Wait(std::chrono::milliseconds limit);
    // Worker, after Wait returned reply: the kind of the reply it took.
    unsigned TakenKind() const;

    // Worker: sleeps for `duration`; returns false at once when aborted.
    bool Pause(std::chrono::milliseconds duration);

    // The dialog is closing: sets `replyStatus` to 255 and wakes the worker.
    // Sticky for the event's life.
    void Abort();
    bool Aborted() const;

    // A run is about to start: not signalled, nothing expected, nothing owed.
    void Reset();

    // Replies still owed by commands whose wait ran out.
    std::size_t Owed() const;
    // Replies that answered no command (debts paid included) since the last call.
    std::size_t TakeUnanswering();

  private:
    // Debts in the order of their commands; consecutive debts of the same
    // kinds share one entry. An update run leaves at most two entries (the
    // device-info query, then the blocks); more would merge into the last.
    struct Debt {
        unsigned kinds = 0;
        std::size_t count = 0;
    };
    static constexpr std::size_t maxDebtEntries = 4;

    void AddDebt(unsigned kinds);
    bool PayDebt(unsigned kind);

    std::atomic<int>& replyStatus_;
    mutable std::mutex mutex_;
    RunWakeup wake_;
    unsigned expected_ = 0;
    unsigned takenKind_ = 0;
    bool signalled_ = false;
    bool aborted_ = false;
    std::array<Debt, maxDebtEntries> debts_{};
    std::size_t debtEntries_ = 0;
    std::size_t unexpected_ = 0;
};

}  // namespace updater
