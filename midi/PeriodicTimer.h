// A periodic timer at the platform's finest resolution. Its callback runs on
// the platform's timer thread, one tick at a time, never re-entered.
#pragma once

#include <atomic>

#include "midi/TimerPlatform.h"

namespace updater::midi {

class PeriodicTimer {
  public:
    explicit PeriodicTimer(TimerPlatform& platform);
    // Stops the timer. A class that overrides OnTick must call Stop in its
    // own destructor, before its part of the object is gone.
    virtual ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    // Stops a running event, then starts one every `period` ms: `callback`
    // with `user` when given, otherwise OnTick. The new timerId, 0 when the
    // platform refused (the timer is then stopped).
    unsigned Start(unsigned period, TimerCallback callback = nullptr, void* user = nullptr);
    // Always 1. Once it returns no tick is running, unless called from a tick,
    // which then is the last.
    int Stop();
    // Called on each tick of a timer started without a callback.
    virtual void OnTick();

    // Makes the next tick come now instead of at its time; safe from any
    // thread. Ticks still never overlap and keep their regular schedule.
    void WakeNow();
    // From a tick: no more ticks until the next WakeNow (unless one came
    // since this tick began, which then still ticks). Platforms that cannot
    // rest tick on as before.
    void RestUntilWoken();
    unsigned TimerId() const { return timerId.load(); }

  private:
    static void TickCallback(void* user);

    TimerPlatform& platform;
    std::atomic<unsigned> timerId{0};
};

}  // namespace updater::midi
