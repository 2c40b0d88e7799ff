#include "update/DispatchOnArrival.h"

namespace updater {

void DispatchOnArrival::OnMessageQueued() {
    if (!dispatcher_.DispatchWithoutBlocking()) {
        timer_.WakeNow();
    }
}

void DispatchOnArrival::OnReceiveTick(void* user) {
    auto* self = static_cast<DispatchOnArrival*>(user);
    self->dispatcher_.DispatchReplies();
    // A message queued since the drain began has woken the timer, which
    // then ticks again instead of resting.
    self->timer_.RestUntilWoken();
}

}  // namespace updater
