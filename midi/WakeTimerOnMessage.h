// Wakes a timer whenever the input port queues a message, so the dispatcher
// on that timer decodes a reply at once instead of on the next tick.
#pragma once

#include "midi/PeriodicTimer.h"
#include "midi/MessageQueuedListener.h"

namespace updater::midi {

class WakeTimerOnMessage final : public MessageQueuedListener {
  public:
    explicit WakeTimerOnMessage(PeriodicTimer& timer) : timer(timer) {}
    void OnMessageQueued() override { timer.WakeNow(); }

  private:
    PeriodicTimer& timer;
};

}  // namespace updater::midi
