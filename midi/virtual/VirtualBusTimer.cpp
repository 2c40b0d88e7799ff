// The bus as the host's timer platform: the standard-thread timer, with each
// operation counted so that tests can see and refuse it.
#include "midi/virtual/VirtualBus.h"

namespace updater::midi {

bool VirtualBus::GetTimerCaps(TimerCaps& caps) {
    if (Record(BusOperation::timerCaps)) return false;
    return timers.GetTimerCaps(caps);
}

bool VirtualBus::RaiseResolution(unsigned periodMs) {
    if (Record(BusOperation::timerRaise)) return false;
    return timers.RaiseResolution(periodMs);
}

bool VirtualBus::EndResolution(unsigned periodMs) {
    if (Record(BusOperation::timerEnd)) return false;
    return timers.EndResolution(periodMs);
}

unsigned VirtualBus::CreatePeriodicEvent(unsigned delayMs, unsigned resolutionMs,
                                         TimerCallback callback, std::uintptr_t user) {
    if (Record(BusOperation::timerCreate)) return 0;
    return timers.CreatePeriodicEvent(delayMs, resolutionMs, callback, user);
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
