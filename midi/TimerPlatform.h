// What the periodic timer needs from the platform's timer service.
#pragma once

#include <cstdint>

namespace updater::midi {

struct TimerCaps {
    unsigned periodMin = 0;  // ms
    unsigned periodMax = 0;  // ms
};

// Runs on the platform's timer thread, one call at a time, never re-entered.
using TimerCallback = void (*)(unsigned timerId, unsigned message, std::uintptr_t user,
                               std::uintptr_t reserved1, std::uintptr_t reserved2);

class TimerPlatform {
  public:
    virtual ~TimerPlatform() = default;

    virtual bool GetTimerCaps(TimerCaps& caps) = 0;
    // Paired: one end for each raise, with the same period.
    virtual bool RaiseResolution(unsigned periodMs) = 0;
    virtual bool EndResolution(unsigned periodMs) = 0;

    // A periodic event every delayMs; its id, or 0 when refused.
    virtual unsigned CreatePeriodicEvent(unsigned delayMs, unsigned resolutionMs,
                                         TimerCallback callback, std::uintptr_t user) = 0;
    // Once this returns, no callback of the event is running or will run,
    // unless it is called from that very callback (which then is the last).
    virtual bool KillEvent(unsigned timerId) = 0;
    // Asks for the event's next tick now rather than at its next deadline;
    // ticks still never overlap. An unknown id is ignored. A platform that
    // cannot do this keeps its regular ticks.
    virtual void WakeEvent(unsigned timerId) { (void)timerId; }
    // From the event's own callback: the event skips its ticks from now
    // until the next WakeEvent, which then ticks at once, unless a wake was
    // already asked for since this tick began. For a user whose ticks have
    // nothing to do until it wakes the event itself. A platform that cannot
    // do this, or a call from any other thread, keeps the regular ticks.
    virtual void RestEvent(unsigned timerId) { (void)timerId; }
};

}  // namespace updater::midi
