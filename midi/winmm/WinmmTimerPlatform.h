// The periodic timer service on WinMM's multimedia timer.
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

    bool GetTimerCaps(TimerCaps& caps) override;
    bool RaiseResolution(unsigned periodMs) override;
    bool EndResolution(unsigned periodMs) override;
    // Killed synchronously: once KillEvent returns, no tick of it runs.
    unsigned CreatePeriodicEvent(unsigned delayMs, unsigned resolutionMs, TimerCallback callback,
                                 std::uintptr_t user) override;
    bool KillEvent(unsigned timerId) override;

  private:
    // What one event calls; WinMM's instance value points at it.
    struct Event {
        TimerCallback callback = nullptr;
        std::uintptr_t user = 0;
    };
    static void CALLBACK OnTick(UINT timerId, UINT message, DWORD_PTR instance, DWORD_PTR reserved1,
                                DWORD_PTR reserved2);

    const WinmmLibrary& winmm;
    std::mutex mutex;  // events
    std::map<unsigned, std::unique_ptr<Event>> events;
};

}  // namespace updater::midi::winmm
