// What the periodic timer needs from the platform's timer service: a plain
// periodic tick. How a platform gets its ticks to the millisecond (raising a
// system clock's resolution, say) is its own business.
#pragma once

namespace updater::midi {

// Runs on the platform's timer thread, one call at a time, never re-entered.
using TimerCallback = void (*)(void* user);

class TimerPlatform {
  public:
    virtual ~TimerPlatform() = default;

    // Calls `callback` with `user` every periodMs; the event's id, or 0 when
    // refused.
    virtual unsigned CreatePeriodicEvent(unsigned periodMs, TimerCallback callback, void* user) = 0;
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
