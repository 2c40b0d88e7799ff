#include "midi/winmm/WinmmTimerPlatform.h"

#include <new>
#include <utility>

namespace updater::midi::winmm {

WinmmTimerPlatform::WinmmTimerPlatform(const WinmmLibrary& winmm) : winmm(winmm) {}

WinmmTimerPlatform::~WinmmTimerPlatform() {
    for (const auto& [id, event] : events) {
        winmm.timeKillEvent(id);
        EndRaise(*event);
    }
}

unsigned WinmmTimerPlatform::FinestPeriod() const {
    TIMECAPS caps{};
    if (winmm.timeGetDevCaps(&caps, sizeof caps) != MMSYSERR_NOERROR) return 0;
    return caps.wPeriodMin;
}

unsigned WinmmTimerPlatform::Raise(unsigned periodMs) const {
    // A period of 0 is no period: there is nothing to raise, or to end later.
    if (periodMs == 0 || winmm.timeBeginPeriod(periodMs) != TIMERR_NOERROR) return 0;
    return periodMs;
}

void WinmmTimerPlatform::EndRaise(const Event& event) const {
    if (event.raisedPeriod != 0) winmm.timeEndPeriod(event.raisedPeriod);
}

unsigned WinmmTimerPlatform::CreatePeriodicEvent(unsigned periodMs, TimerCallback callback,
                                                 void* user) {
    if (!winmm.Loaded() || callback == nullptr) return 0;
    auto event = std::unique_ptr<Event>(new (std::nothrow) Event{callback, user});
    if (!event) return 0;
    const unsigned resolution = FinestPeriod();
    event->raisedPeriod = Raise(resolution);
    // The first tick may come before the id is stored: the tick needs only
    // the event record, which lives until the kill.
    const MMRESULT id = winmm.timeSetEvent(
        periodMs, resolution, &WinmmTimerPlatform::OnTick, reinterpret_cast<DWORD_PTR>(event.get()),
        TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
    if (id == 0) {
        EndRaise(*event);
        return 0;
    }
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
    const bool killed = winmm.timeKillEvent(timerId) == TIMERR_NOERROR;
    EndRaise(*event);
    return killed;
}

void CALLBACK WinmmTimerPlatform::OnTick(UINT /*timerId*/, UINT /*message*/, DWORD_PTR instance,
                                         DWORD_PTR /*reserved1*/, DWORD_PTR /*reserved2*/) {
    const auto* event = reinterpret_cast<const Event*>(instance);
    if (event == nullptr) return;
    event->callback(event->user);
}

}  // namespace updater::midi::winmm
