// The periodic timer on a web page: the page's own timeouts, on its one
// thread, so ticks never overlap anything else. A resting event schedules
// nothing until it is woken.
#pragma once

#include <map>

#include "midi/TimerPlatform.h"

namespace updater::midi::webmidi {

class WebTimerPlatform final : public TimerPlatform {
  public:
    WebTimerPlatform() = default;
    ~WebTimerPlatform() override;
    WebTimerPlatform(const WebTimerPlatform&) = delete;
    WebTimerPlatform& operator=(const WebTimerPlatform&) = delete;

    unsigned CreatePeriodicEvent(unsigned periodMs, TimerCallback callback, void* user) override;
    bool KillEvent(unsigned timerId) override;
    void WakeEvent(unsigned timerId) override;
    void RestEvent(unsigned timerId) override;

  private:
    struct Event {
        unsigned period = 1;
        TimerCallback callback = nullptr;
        void* user = nullptr;
        int timeout = 0;         // the page's pending timeout, 0 for none
        void* firing = nullptr;  // what that timeout carries
        bool ticking = false;
        bool resting = false;
        bool wakeAsked = false;
        bool killed = false;
    };
    static void Fire(void* context);
    void Tick(unsigned timerId);
    void Schedule(unsigned timerId, Event& event, unsigned delayMs);
    static void Cancel(Event& event);

    std::map<unsigned, Event> events_;
    unsigned nextId_ = 1;
};

}  // namespace updater::midi::webmidi
