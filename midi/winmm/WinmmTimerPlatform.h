// The periodic timer service on WinMM's multimedia timer. WinMM's callback
// is adapted to the plain tick here, and each event holds the system clock
// at the timer's finest resolution for as long as it runs.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <map>
#include <memory>
#include <mutex>

#include "midi/TimerPlatform.h"
#include "midi/winmm/WinmmLibrary.h"

namespace updater::midi::winmm {

class WinmmTimerPlatform final : public TimerPlatform {
  public:
    explicit WinmmTimerPlatform(const WinmmLibrary& winmm = WinmmLibrary::System());
    ~WinmmTimerPlatform() override;  // kills every event still running
    WinmmTimerPlatform(const WinmmTimerPlatform&) = delete;
    WinmmTimerPlatform& operator=(const WinmmTimerPlatform&) = delete;

    // Raises the resolution first (timeBeginPeriod); a refused event ends
    // its raise at once.
    unsigned CreatePeriodicEvent(unsigned periodMs, TimerCallback callback, void* user) override;
    // Killed synchronously: once KillEvent returns, no tick of it runs. Then
    // ends the event's raise with the same period.
    bool KillEvent(unsigned timerId) override;

  private:
    // What one event calls; WinMM's instance value points at it.
    struct Event {
        TimerCallback callback = nullptr;
        void* user = nullptr;
        unsigned raisedPeriod = 0;  // ms; 0 when the raise was refused
    };
    static void CALLBACK OnTick(UINT timerId, UINT message, DWORD_PTR instance, DWORD_PTR reserved1,
                                DWORD_PTR reserved2);
    // The multimedia timer's finest period in ms, 0 when WinMM does not say.
    unsigned FinestPeriod() const;
    unsigned Raise(unsigned periodMs) const;
    void EndRaise(const Event& event) const;

    const WinmmLibrary& winmm;
    std::mutex mutex;  // events
    std::map<unsigned, std::unique_ptr<Event>> events;
};

}  // namespace updater::midi::winmm
