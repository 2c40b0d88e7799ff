// The hand-over of one device reply from the reply dispatcher (timer thread)
// to the update worker, with the abort of a closing dialog.
//
// Replies carry no sequence number, so a reply that comes after its wait has
// given up could be taken for the answer to the next command. The event
// therefore only takes a reply while a command is under way that expects its
// kind: the worker names the kinds right before it sends (which also drops a
// reply that is still pending), a time-out stops expecting, and the first
// reply taken ends the expectation.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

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

    // Worker, right before it sends a command: drop any reply not yet taken
    // and take only replies of `kinds` from now on.
    void Expect(unsigned kinds);

    // Dispatcher: offers a reply of `kind`. When it answers the command under
    // way, `store` writes the reply's data, `replyStatus` takes `status` (if
    // the reply carries one) and the event is signalled; returns whether the
    // reply was taken. `store` runs under the event's lock, so the worker
    // reads the data only after it.
    template <typename Store>
    bool Deliver(unsigned kind, std::optional<int> status, Store&& store) {
        {
            std::lock_guard lock(mutex_);
            if (aborted_ || (expected_ & kind) == 0) {
                CountDropped(kind);
                return false;
            }
            store();
            if (status) {
                replyStatus_.store(*status);
            }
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
    // wait began releases it at once. After a time-out nothing more is taken
    // until the next Expect. Once aborted, every wait returns abort at once.
    WaitResult Wait(std::chrono::milliseconds limit);

    // Worker: sleeps for `duration`; returns false at once when aborted.
    bool Pause(std::chrono::milliseconds duration);

    // The dialog is closing: sets `replyStatus` to 255 and wakes the worker.
    // Sticky for the event's life.
    void Abort();
    bool Aborted() const;

    // A run is about to start: not signalled, nothing expected.
    void Reset();

    // How many replies of `kind` came while no command expected them, since
    // the last call: most likely answers to sends whose wait ran out.
    std::size_t TakeDropped(unsigned kind);

  private:
    static constexpr std::size_t kindCount = 4;
    void CountDropped(unsigned kind) {
        const auto index = static_cast<std::size_t>(std::countr_zero(kind));
        if (index < kindCount) {
            ++dropped_[index];
        }
    }

    std::atomic<int>& replyStatus_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    unsigned expected_ = 0;
    bool signalled_ = false;
    bool aborted_ = false;
    std::array<std::size_t, kindCount> dropped_{};
};

}  // namespace updater
