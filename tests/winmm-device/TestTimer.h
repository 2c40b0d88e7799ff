// The time* functions of the test winmm.dll: periodic and one-shot events on
// one timer thread of its own, one callback at a time, as WinMM's are.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace kivu_test_device {

class TestTimer {
  public:
    static constexpr UINT kPeriodMin = 1;
    static constexpr UINT kPeriodMax = 1'000'000;

    TestTimer();
    ~TestTimer();
    TestTimer(const TestTimer&) = delete;
    TestTimer& operator=(const TestTimer&) = delete;

    MMRESULT GetDevCaps(TIMECAPS* caps, UINT size) const;
    MMRESULT BeginPeriod(UINT period);
    MMRESULT EndPeriod(UINT period);
    // The event's id, 0 when refused.
    UINT SetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user,
                  UINT flags);
    // With TIME_KILL_SYNCHRONOUS, no callback of the event runs once this
    // returns (unless called from that callback).
    MMRESULT KillEvent(UINT id);
    DWORD Milliseconds() const;

  private:
    using Clock = std::chrono::steady_clock;
    struct Event {
        std::chrono::milliseconds period;
        bool periodic = false;
        bool synchronousKill = false;
        LPTIMECALLBACK callback = nullptr;
        DWORD_PTR user = 0;
        Clock::time_point due;
    };

    void Run();

    const Clock::time_point started_ = Clock::now();
    mutable std::mutex mutex_;  // everything below
    std::condition_variable changed_;
    std::map<UINT, Event> events_;
    std::map<UINT, unsigned> raised_;  // period -> begins not yet ended
    UINT lastId_ = 0;
    UINT running_ = 0;  // the event whose callback runs now
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace kivu_test_device
