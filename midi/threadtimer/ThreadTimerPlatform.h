// Periodic timer service built on standard threads: each event runs its
// callback on a thread of its own, against absolute steady-clock deadlines,
// one call at a time. A resting event's thread sleeps until it is woken, so
// a program that waits for input does not keep the processor awake.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "midi/TimerPlatform.h"

namespace updater::midi {

class ThreadTimerPlatform : public TimerPlatform {
  public:
    ThreadTimerPlatform() = default;
    ~ThreadTimerPlatform() override;  // kills every event still running
    ThreadTimerPlatform(const ThreadTimerPlatform&) = delete;
    ThreadTimerPlatform& operator=(const ThreadTimerPlatform&) = delete;

    // The steady clock needs no raising to keep 1 ms.
    unsigned CreatePeriodicEvent(unsigned periodMs, TimerCallback callback, void* user) override;
    bool KillEvent(unsigned timerId) override;
    void WakeEvent(unsigned timerId) override;
    void RestEvent(unsigned timerId) override;

  private:
    struct Event;
    static void RunEvent(std::shared_ptr<Event> event);
    std::shared_ptr<Event> FindEvent(unsigned timerId);

    std::mutex mutex;
    std::map<unsigned, std::shared_ptr<Event>> events;
    unsigned lastId = 0;
};

}  // namespace updater::midi
