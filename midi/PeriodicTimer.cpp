/*
 * Runs one periodic platform event at a time, with its id shared through an atomic in which 0
 * means none.
 */
#include "midi/PeriodicTimer.h"

namespace updater::midi {

PeriodicTimer::PeriodicTimer(TimerPlatform& platform) : platform(platform) {}

PeriodicTimer::~PeriodicTimer() {
    Stop();
}

unsigned PeriodicTimer::Start(unsigned period, TimerCallback callback, void* user) {
    Stop();
    // Without a callback, the event gets this object as its user value and ticks reach the virtual
    // OnTick.
    const unsigned id = callback != nullptr
                            ? platform.CreatePeriodicEvent(period, callback, user)
                            : platform.CreatePeriodicEvent(period, &TickCallback, this);
    timerId.store(id);
    return id;
}

int PeriodicTimer::Stop() {
    // The exchange lets only one of two concurrent stops kill the event.
    const unsigned id = timerId.exchange(0);
    if (id != 0) (void)platform.KillEvent(id);
    return 1;
}

void PeriodicTimer::OnTick() {}

void PeriodicTimer::WakeNow() {
    const unsigned id = timerId.load();
    if (id != 0) platform.WakeEvent(id);
}

void PeriodicTimer::RestUntilWoken() {
    const unsigned id = timerId.load();
    if (id != 0) platform.RestEvent(id);
}

void PeriodicTimer::TickCallback(void* user) {
    static_cast<PeriodicTimer*>(user)->OnTick();
}

}  // namespace updater::midi
