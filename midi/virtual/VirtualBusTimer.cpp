// The bus as the host's timer platform: the standard-thread timer, with each
// operation counted so that tests can see and refuse it.
#include "midi/virtual/VirtualBus.h"

namespace updater::midi {

unsigned VirtualBus::CreatePeriodicEvent(unsigned periodMs, TimerCallback callback, void* user) {
    if (Record(BusOperation::timerCreate)) return 0;
    return timers.CreatePeriodicEvent(periodMs, callback, user);
}

bool VirtualBus::KillEvent(unsigned timerId) {
    if (Record(BusOperation::timerKill)) return false;
    return timers.KillEvent(timerId);
}

void VirtualBus::WakeEvent(unsigned timerId) {
    timers.WakeEvent(timerId);
}

void VirtualBus::RestEvent(unsigned timerId) {
    timers.RestEvent(timerId);
}

}  // namespace updater::midi
