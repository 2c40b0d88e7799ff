#include "midi/PeriodicTimer.h"

namespace updater::midi {

PeriodicTimer::PeriodicTimer(TimerPlatform& platform) : platform(platform) {
    (void)platform.GetTimerCaps(timerCaps);
}

PeriodicTimer::~PeriodicTimer() {
    Stop();
}

unsigned PeriodicTimer::Start(unsigned period, TimerCallback callback, std::uintptr_t user) {
    Stop();
    (void)platform.RaiseResolution(timerCaps.periodMin);
    const unsigned id =
        callback != nullptr
            ? platform.CreatePeriodicEvent(period, timerCaps.periodMin, callback, user)
            : platform.CreatePeriodicEvent(period, timerCaps.periodMin, &TickCallback,
                                           reinterpret_cast<std::uintptr_t>(this));
    // A stopped timer holds no raise.
    if (id == 0) (void)platform.EndResolution(timerCaps.periodMin);
    timerId.store(id);
    return id;
}

int PeriodicTimer::Stop() {
    const unsigned id = timerId.exchange(0);
    if (id != 0) {
        (void)platform.KillEvent(id);
        (void)platform.EndResolution(timerCaps.periodMin);
    }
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

void PeriodicTimer::TickCallback(unsigned /*timerId*/, unsigned /*message*/, std::uintptr_t user,
                             std::uintptr_t /*reserved1*/, std::uintptr_t /*reserved2*/) {
    reinterpret_cast<PeriodicTimer*>(user)->OnTick();
}

}  // namespace updater::midi
