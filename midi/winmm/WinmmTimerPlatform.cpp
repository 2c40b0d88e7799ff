#include "midi/winmm/WinmmTimerPlatform.h"

#include <new>
#include <utility>

namespace updater::midi::winmm {

WinmmTimerPlatform::WinmmTimerPlatform(const WinmmLibrary& winmm) : winmm(winmm) {}

WinmmTimerPlatform::~WinmmTimerPlatform() {
    for (const auto& [id, event] : events) winmm.timeKillEvent(id);
}

bool WinmmTimerPlatform::GetTimerCaps(TimerCaps& caps) {
    if (!winmm.Loaded()) return false;
    TIMECAPS system{};
    if (winmm.timeGetDevCaps(&system, sizeof system) != MMSYSERR_NOERROR) return false;
    caps.periodMin = system.wPeriodMin;
    caps.periodMax = system.wPeriodMax;
    return true;
}

bool WinmmTimerPlatform::RaiseResolution(unsigned periodMs) {
    return winmm.Loaded() && winmm.timeBeginPeriod(periodMs) == TIMERR_NOERROR;
}

bool WinmmTimerPlatform::EndResolution(unsigned periodMs) {
    return winmm.Loaded() && winmm.timeEndPeriod(periodMs) == TIMERR_NOERROR;
}

unsigned WinmmTimerPlatform::CreatePeriodicEvent(unsigned delayMs, unsigned resolutionMs,
                                                 TimerCallback callback, std::uintptr_t user) {
    if (!winmm.Loaded() || callback == nullptr) return 0;
    auto event = std::unique_ptr<Event>(new (std::nothrow) Event{callback, user});
    if (!event) return 0;
    // The first tick may come before the id is stored: the tick needs only
    // the event record, which lives until the kill.
    const MMRESULT id = winmm.timeSetEvent(
        delayMs, resolutionMs, &WinmmTimerPlatform::OnTick, reinterpret_cast<DWORD_PTR>(event.get()),
        TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
    if (id == 0) return 0;
    std::lock_guard lock(mutex);
    events[id] = std::move(event);
    return id;
}

bool WinmmTimerPlatform::KillEvent(unsigned timerId) {
    std::unique_ptr<Event> event;
    {
        std::lock_guard lock(mutex);
        const auto found = events.find(timerId);
        if (found == events.end()) return false;
        event = std::move(found->second);
        events.erase(found);
    }
    // Called from the event's own tick, the record must outlive that tick:
    // its callback was read before the call and nothing reads it after.
    return winmm.timeKillEvent(timerId) == TIMERR_NOERROR;
}

void CALLBACK WinmmTimerPlatform::OnTick(UINT timerId, UINT message, DWORD_PTR instance,
                                         DWORD_PTR reserved1, DWORD_PTR reserved2) {
    const auto* event = reinterpret_cast<const Event*>(instance);
    if (event == nullptr) return;
    event->callback(timerId, message, event->user, reserved1, reserved2);
}

}  // namespace updater::midi::winmm
