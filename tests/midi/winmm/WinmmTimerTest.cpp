// The timer service on WinMM's multimedia timer (the system's own winmm.dll),
// alone and under the periodic timer class.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>

#include "midi/PeriodicTimer.h"
#include "midi/winmm/WinmmTimerPlatform.h"
#include "tests/midi/winmm/TestDeviceControl.h"

namespace updater::midi::winmm {
namespace {

struct Ticks {
    std::atomic<int> count{0};
    std::atomic<DWORD> thread{0};
    static void Callback(unsigned, unsigned, std::uintptr_t user, std::uintptr_t, std::uintptr_t) {
        auto* self = reinterpret_cast<Ticks*>(user);
        self->thread = GetCurrentThreadId();
        self->count.fetch_add(1);
    }
};

TEST(WinmmTimerTest, ReportsPeriodCapsDownToOneMillisecond) {
    WinmmTimerPlatform timer;
    TimerCaps caps;
    ASSERT_TRUE(timer.GetTimerCaps(caps));
    EXPECT_EQ(caps.periodMin, 1u);
    EXPECT_GE(caps.periodMax, caps.periodMin);
}

TEST(WinmmTimerTest, RaisedResolutionIsEndedWithTheSamePeriod) {
    WinmmTimerPlatform timer;
    TimerCaps caps;
    ASSERT_TRUE(timer.GetTimerCaps(caps));
    EXPECT_TRUE(timer.RaiseResolution(caps.periodMin));
    EXPECT_TRUE(timer.EndResolution(caps.periodMin));
    EXPECT_FALSE(timer.RaiseResolution(0)) << "a period of 0 ms is not one";
}

TEST(WinmmTimerTest, TicksArriveOnAnotherThreadUntilKilled) {
    WinmmTimerPlatform timer;
    Ticks ticks;
    const unsigned id =
        timer.CreatePeriodicEvent(1, 1, &Ticks::Callback, reinterpret_cast<std::uintptr_t>(&ticks));
    ASSERT_NE(id, 0u);
    // 1 ms ticks under Wine come with gaps; fifty of them come well within the limit.
    EXPECT_TRUE(WaitFor([&] { return ticks.count.load() >= 50; }));
    EXPECT_NE(ticks.thread.load(), GetCurrentThreadId());
    ASSERT_TRUE(timer.KillEvent(id));
    const int afterKill = ticks.count.load();
    Sleep(30);
    EXPECT_EQ(ticks.count.load(), afterKill) << "a tick after the kill returned";
    EXPECT_FALSE(timer.KillEvent(id)) << "killed twice";
}

struct SelfKilling {
    WinmmTimerPlatform* timer = nullptr;
    std::atomic<unsigned> id{0};
    std::atomic<int> count{0};
    static void Callback(unsigned timerId, unsigned, std::uintptr_t user, std::uintptr_t,
                         std::uintptr_t) {
        auto* self = reinterpret_cast<SelfKilling*>(user);
        if (self->count.fetch_add(1) == 0) self->timer->KillEvent(timerId);
    }
};

TEST(WinmmTimerTest, EventKilledFromItsOwnTickTicksNoMore) {
    WinmmTimerPlatform timer;
    SelfKilling state;
    state.timer = &timer;
    ASSERT_NE(timer.CreatePeriodicEvent(1, 1, &SelfKilling::Callback,
                                        reinterpret_cast<std::uintptr_t>(&state)),
              0u);
    ASSERT_TRUE(WaitFor([&] { return state.count.load() >= 1; }));
    Sleep(30);
    EXPECT_EQ(state.count.load(), 1);
}

struct CountingTimer : PeriodicTimer {
    using PeriodicTimer::PeriodicTimer;
    ~CountingTimer() override { Stop(); }
    std::atomic<int> ticks{0};
    void OnTick() override { ticks.fetch_add(1); }
};

TEST(WinmmTimerTest, PeriodicTimerClassRunsOnTheMultimediaTimer) {
    WinmmTimerPlatform platform;
    CountingTimer timer(platform);
    ASSERT_NE(timer.Start(1, nullptr, 0), 0u);
    EXPECT_TRUE(WaitFor([&] { return timer.ticks.load() >= 20; }));
    EXPECT_EQ(timer.Stop(), 1);
    const int afterStop = timer.ticks.load();
    Sleep(20);
    EXPECT_EQ(timer.ticks.load(), afterStop);
}

}  // namespace
}  // namespace updater::midi::winmm
