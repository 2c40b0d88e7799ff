// Runs the reply dispatcher on the input thread the moment a message is
// queued, so that a reply reaches the waiting worker with one thread
// hand-off, and lets the dispatcher's timer rest while nothing is queued.
//
// The input thread may be one that must not block (a platform callback), so
// there the dispatcher neither waits for its turn nor sends: a message that
// needs an answer sent, and whatever is queued behind it, are left to the
// timer, which is woken for them. The timer's tick drains everything, as it
// always did; where the platform cannot rest it, it is the safety net every
// period.
#pragma once

#include "midi/PeriodicTimer.h"
#include "midi/MessageQueuedListener.h"
#include "update/ReplyDispatcher.h"

namespace updater {

class DispatchOnArrival final : public midi::MessageQueuedListener {
  public:
    DispatchOnArrival(ReplyDispatcher& dispatcher, midi::PeriodicTimer& timer)
        : dispatcher_(dispatcher), timer_(timer) {}

    // Input thread, right after a message was queued.
    void OnMessageQueued() override;

    // The timer callback; `user` is this object. Drains the queue, then lets
    // the timer rest until a message is left for it.
    static void OnReceiveTick(void* user);

  private:
    ReplyDispatcher& dispatcher_;
    midi::PeriodicTimer& timer_;
};

}  // namespace updater
