#include "update/DispatchOnArrival.h"

namespace updater {

void DispatchOnArrival::OnMessageQueued() {
    if (!dispatcher_.DispatchWithoutBlocking()) {
        timer_.WakeNow();
    }
}

void DispatchOnArrival::OnReceiveTick(unsigned, unsigned, std::uintptr_t user, std::uintptr_t,
                                      std::uintptr_t) {
    auto* self = reinterpret_cast<DispatchOnArrival*>(user);
    self->dispatcher_.DispatchReplies();
    // A message queued since the drain began has woken the timer, which
    // then ticks again instead of resting.
    self->timer_.RestUntilWoken();
}

}  // namespace updater
