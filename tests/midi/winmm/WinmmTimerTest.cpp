// The timer service on WinMM's multimedia timer (the system's own winmm.dll),
// alone and under the periodic timer class.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "midi/PeriodicTimer.h"
#include "midi/winmm/WinmmTimerPlatform.h"
#include "tests/midi/winmm/TestDeviceControl.h"

namespace updater::midi::winmm {
namespace {

// Counts ticks for the tests and keeps the id of the thread that ran the latest one. Both fields
// are atomic because the callback and the test body run on different threads. The object is passed
// as the raw `user` pointer, so it has to outlive the event.
struct Ticks {
    std::atomic<int> count{0};
    std::atomic<DWORD> thread{0};
    static void Callback(void* user) {
        auto* self = static_cast<Ticks*>(user);
        // Stored before the count goes up, so a test that has seen a tick counted also finds a
        // thread id here.
        self->thread = GetCurrentThreadId();
        self->count.fetch_add(1);
    }
};

// The system clock's raises and their ends, as the system's winmm.dll is
// asked for them: "+1" for timeBeginPeriod(1), "-1" for timeEndPeriod(1).
std::mutex raisesMutex;
std::vector<std::string> raises;

// Logs the call, then forwards it through System() rather than the fixture's patched copy, whose
// pointer leads back here and would recurse without end. The lock covers only the log, not the
// call into WinMM.
MMRESULT WINAPI CountedBegin(UINT period) {
    {
        std::lock_guard lock(raisesMutex);
        raises.push_back("+" + std::to_string(period));
    }
    return WinmmLibrary::System().timeBeginPeriod(period);
}

MMRESULT WINAPI CountedEnd(UINT period) {
    {
        std::lock_guard lock(raisesMutex);
        raises.push_back("-" + std::to_string(period));
    }
    return WinmmLibrary::System().timeEndPeriod(period);
}

// Stands in for timeSetEvent; 0 is how that function reports failure.
MMRESULT WINAPI RefusedEvent(UINT, UINT, LPTIMECALLBACK, DWORD_PTR, UINT) {
    return 0;
}

// Returns a copy made under the lock, so a comparison never reads the log while a callback thread
// appends to it.
std::vector<std::string> Raises() {
    std::lock_guard lock(raisesMutex);
    return raises;
}

// The system's winmm.dll with its raises counted.
class WinmmTimerRaiseTest : public ::testing::Test {
  protected:
    // The log is shared by the whole program, so each case starts by emptying it.
    void SetUp() override {
        std::lock_guard lock(raisesMutex);
        raises.clear();
        counted.timeBeginPeriod = &CountedBegin;
        counted.timeEndPeriod = &CountedEnd;
    }
    WinmmLibrary counted = WinmmLibrary::System();
};

using Raised = std::vector<std::string>;

// The multimedia timer offers 1 ms on Windows and under Wine alike.
TEST_F(WinmmTimerRaiseTest, EachEventHoldsOneRaiseToOneMillisecondUntilItsKill) {
    WinmmTimerPlatform timer(counted);
    Ticks ticks;
    const unsigned first = timer.CreatePeriodicEvent(1, &Ticks::Callback, &ticks);
    ASSERT_NE(first, 0u);
    const unsigned second = timer.CreatePeriodicEvent(5, &Ticks::Callback, &ticks);
    ASSERT_NE(second, 0u);
    // The 5 ms event also asks for 1 ms: the second entry is "+1", not "+5".
    EXPECT_EQ(Raises(), (Raised{"+1", "+1"}));
    ASSERT_TRUE(timer.KillEvent(first));
    EXPECT_EQ(Raises(), (Raised{"+1", "+1", "-1"}));
    EXPECT_FALSE(timer.KillEvent(first)) << "killed twice";
    EXPECT_EQ(Raises(), (Raised{"+1", "+1", "-1"})) << "a second kill ended a raise again";
    ASSERT_TRUE(timer.KillEvent(second));
    EXPECT_EQ(Raises(), (Raised{"+1", "+1", "-1", "-1"}));
}

TEST_F(WinmmTimerRaiseTest, RefusedEventHoldsNoRaise) {
    counted.timeSetEvent = &RefusedEvent;
    WinmmTimerPlatform timer(counted);
    Ticks ticks;
    EXPECT_EQ(timer.CreatePeriodicEvent(1, &Ticks::Callback, &ticks), 0u);
    // The raise is made before the event is asked for, and taken back once the answer is 0.
    EXPECT_EQ(Raises(), (Raised{"+1", "-1"}));
}

TEST_F(WinmmTimerRaiseTest, DestroyedPlatformEndsTheRaisesOfItsEvents) {
    // Declared outside the block so that it outlives the platform and can still be read, or hit by
    // a stray tick, afterwards.
    Ticks ticks;
    {
        WinmmTimerPlatform timer(counted);
        ASSERT_NE(timer.CreatePeriodicEvent(1, &Ticks::Callback, &ticks), 0u);
    }
    EXPECT_EQ(Raises(), (Raised{"+1", "-1"}));
    const int afterDestroy = ticks.count.load();
    Sleep(20);
    EXPECT_EQ(ticks.count.load(), afterDestroy) << "a tick after the platform was destroyed";
}

TEST_F(WinmmTimerRaiseTest, StoppedPeriodicTimerHoldsNoRaise) {
    WinmmTimerPlatform platform(counted);
    Ticks ticks;
    PeriodicTimer timer(platform);
    ASSERT_NE(timer.Start(1, &Ticks::Callback, &ticks), 0u);
    // Starting again without a stop replaces the first event. Its "-1" comes before the second
    // "+1", so the two never overlap, and Stop adds the last "-1".
    ASSERT_NE(timer.Start(1, &Ticks::Callback, &ticks), 0u);
    timer.Stop();
    EXPECT_EQ(Raises(), (Raised{"+1", "-1", "+1", "-1"}));
}

TEST(WinmmTimerTest, TicksArriveOnAnotherThreadUntilKilled) {
    WinmmTimerPlatform timer;
    Ticks ticks;
    const unsigned id = timer.CreatePeriodicEvent(1, &Ticks::Callback, &ticks);
    ASSERT_NE(id, 0u);
    // 1 ms ticks under Wine come with gaps; fifty of them come well within the limit.
    EXPECT_TRUE(WaitFor([&] { return ticks.count.load() >= 50; }));
    EXPECT_NE(ticks.thread.load(), GetCurrentThreadId());
    ASSERT_TRUE(timer.KillEvent(id));
    const int afterKill = ticks.count.load();
    // Long enough for about thirty more ticks at 1 ms, had the event survived.
    Sleep(30);
    EXPECT_EQ(ticks.count.load(), afterKill) << "a tick after the kill returned";
}

struct SelfKilling {
    WinmmTimerPlatform* timer = nullptr;
    std::atomic<unsigned> id{0};
    std::atomic<int> count{0};
    static void Callback(void* user) {
        auto* self = static_cast<SelfKilling*>(user);
        // Only the first tick goes on to the kill. Later ones are still counted, which is how the
        // test would notice them.
        if (self->count.fetch_add(1) != 0) return;
        // The id is stored once the create has returned.
        while (self->id.load() == 0) Sleep(0);
        self->timer->KillEvent(self->id.load());
    }
};

TEST_F(WinmmTimerRaiseTest, EventKilledFromItsOwnTickTicksNoMoreAndEndsItsRaise) {
    WinmmTimerPlatform timer(counted);
    SelfKilling state;
    state.timer = &timer;
    const unsigned id = timer.CreatePeriodicEvent(20, &SelfKilling::Callback, &state);
    ASSERT_NE(id, 0u);
    state.id = id;
    ASSERT_TRUE(WaitFor([&] { return state.count.load() >= 1; }));
    // Covers two further 20 ms periods, and gives the callback time to finish its kill, since it
    // raises the count before calling KillEvent.
    Sleep(50);
    EXPECT_EQ(state.count.load(), 1);
    EXPECT_EQ(Raises(), (Raised{"+1", "-1"}));
}

struct CountingTimer : PeriodicTimer {
    using PeriodicTimer::PeriodicTimer;
    // Stops here, while `ticks` and the OnTick override still exist; by the time the base
    // destructor runs, both are gone.
    ~CountingTimer() override { Stop(); }
    std::atomic<int> ticks{0};
    void OnTick() override { ticks.fetch_add(1); }
};

TEST(WinmmTimerTest, PeriodicTimerClassRunsOnTheMultimediaTimer) {
    WinmmTimerPlatform platform;
    CountingTimer timer(platform);
    ASSERT_NE(timer.Start(1), 0u);
    EXPECT_TRUE(WaitFor([&] { return timer.ticks.load() >= 20; }));
    EXPECT_EQ(timer.Stop(), 1);
    const int afterStop = timer.ticks.load();
    Sleep(20);
    EXPECT_EQ(timer.ticks.load(), afterStop);
}

}  // namespace
}  // namespace updater::midi::winmm
