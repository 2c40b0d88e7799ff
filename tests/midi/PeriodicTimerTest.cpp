// The periodic timer on the virtual bus's timer service.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MidiTestSupport.h"
#include "midi/PeriodicTimer.h"
#include "midi/MidiInPort.h"
#include "midi/WakeTimerOnMessage.h"

namespace updater::midi {
namespace {

using namespace test;
using Op = BusOperation;
using OpList = std::vector<BusOperation>;
using Clock = std::chrono::steady_clock;

// What a callback saw, shared with the test through the user value.
struct TickRecord {
    std::atomic<int> ticks{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> onStarterThread{false};
    std::thread::id starter = std::this_thread::get_id();
    std::atomic<void*> lastUser{nullptr};
};

void CountTick(void* user) {
    auto* record = static_cast<TickRecord*>(user);
    if (record->inside.fetch_add(1) != 0) record->overlapped = true;
    if (std::this_thread::get_id() == record->starter) record->onStarterThread = true;
    record->lastUser = user;
    ++record->ticks;
    record->inside.fetch_sub(1);
}

class PeriodicTimerTest : public ::testing::Test {
  protected:
    VirtualBus bus;
};

TEST_F(PeriodicTimerTest, NeverStartedTimerLeavesThePlatformAlone) {
    { PeriodicTimer timer(bus); }
    EXPECT_EQ(bus.Log(), OpList{});
}

TEST_F(PeriodicTimerTest, StopOnAStoppedTimerKillsNothing) {
    PeriodicTimer timer(bus);
    EXPECT_EQ(timer.Stop(), 1);
    EXPECT_EQ(timer.Stop(), 1);
    EXPECT_EQ(bus.Log(), OpList{});
}

TEST_F(PeriodicTimerTest, StartOnARunningTimerKillsTheOldEventFirst) {
    TickRecord record;
    PeriodicTimer timer(bus);
    ASSERT_NE(timer.Start(1, &CountTick, &record), 0u);
    bus.ClearLog();
    const unsigned second = timer.Start(1, &CountTick, &record);
    EXPECT_NE(second, 0u);
    EXPECT_EQ(timer.TimerId(), second);
    EXPECT_EQ(bus.Log(), (OpList{Op::timerKill, Op::timerCreate}));
    bus.ClearLog();
    EXPECT_EQ(timer.Stop(), 1);
    EXPECT_EQ(timer.TimerId(), 0u);
    EXPECT_EQ(bus.Log(), (OpList{Op::timerKill}));
}

TEST_F(PeriodicTimerTest, RefusedEventLeavesTheTimerStopped) {
    bus.Refuse(Op::timerCreate);
    PeriodicTimer timer(bus);
    EXPECT_EQ(timer.Start(1, &CountTick, nullptr), 0u);
    EXPECT_EQ(timer.TimerId(), 0u);
    EXPECT_EQ(timer.Stop(), 1);
    EXPECT_EQ(bus.Log(), (OpList{Op::timerCreate}));
}

TEST_F(PeriodicTimerTest, OneMillisecondTimerTicksAboutTwoHundredTimesIn200Ms) {
    TickRecord record;
    PeriodicTimer timer(bus);
    const auto started = Clock::now();
    const unsigned id = timer.Start(1, &CountTick, &record);
    ASSERT_NE(id, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    timer.Stop();
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    const int ticks = record.ticks.load();
    // Counted over the whole run, never per interval: a loaded machine may
    // stall the thread, and the timer catches up with a short stall only.
    EXPECT_GE(ticks, static_cast<int>(0.6 * elapsedMs)) << elapsedMs << " ms";
    EXPECT_LE(ticks, static_cast<int>(elapsedMs) + 1) << elapsedMs << " ms";
    EXPECT_FALSE(record.onStarterThread.load());
    EXPECT_EQ(record.lastUser.load(), &record);
}

TEST_F(PeriodicTimerTest, RestartedTimerTicksAgainAndStopsForGood) {
    TickRecord record;
    PeriodicTimer timer(bus);
    const auto user = &record;
    ASSERT_NE(timer.Start(1, &CountTick, user), 0u);
    ASSERT_TRUE(Eventually([&] { return record.ticks.load() >= 3; }));
    timer.Stop();
    const int afterStop = record.ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(record.ticks.load(), afterStop);

    ASSERT_NE(timer.Start(1, &CountTick, user), 0u);
    ASSERT_TRUE(Eventually([&] { return record.ticks.load() >= afterStop + 3; }));
}

class CountingTimer : public PeriodicTimer {
  public:
    using PeriodicTimer::PeriodicTimer;
    ~CountingTimer() override { Stop(); }
    void OnTick() override {
        PeriodicTimer::OnTick();  // does nothing
        ++ticks;
    }
    std::atomic<int> ticks{0};
};

TEST_F(PeriodicTimerTest, TimerWithoutCallbackCallsOnTick) {
    CountingTimer timer(bus);
    ASSERT_NE(timer.Start(1), 0u);
    EXPECT_TRUE(Eventually([&] { return timer.ticks.load() >= 5; }));
}

// A slow tick delays the next; wake requests from another thread never make
// two ticks run at once.
TEST_F(PeriodicTimerTest, TicksNeverOverlapEvenWhenWokenEarly) {
    TickRecord record;
    auto slowTick = [](void* user) {
        CountTick(user);
        auto* self = static_cast<TickRecord*>(user);
        self->inside.fetch_add(1);
        if (self->ticks.load() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        self->inside.fetch_sub(1);
    };
    PeriodicTimer timer(bus);
    ASSERT_NE(timer.Start(1, slowTick, &record), 0u);
    std::atomic<bool> stop{false};
    std::thread waker([&] {
        while (!stop.load()) timer.WakeNow();
    });
    ASSERT_TRUE(Eventually([&] { return record.ticks.load() >= 200; }));
    stop = true;
    waker.join();
    timer.Stop();
    EXPECT_FALSE(record.overlapped.load());
}

TEST_F(PeriodicTimerTest, StopWaitsForARunningTick) {
    struct Slow {
        std::atomic<bool> entered{false};
        std::atomic<bool> finished{false};
    } slow;
    auto tick = [](void* user) {
        auto* self = static_cast<Slow*>(user);
        if (self->entered.exchange(true)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        self->finished = true;
    };
    PeriodicTimer timer(bus);
    ASSERT_NE(timer.Start(1, tick, &slow), 0u);
    ASSERT_TRUE(Eventually([&] { return slow.entered.load(); }));
    timer.Stop();
    EXPECT_TRUE(slow.finished.load());
}

TEST_F(PeriodicTimerTest, StopFromItsOwnTickMakesThatTickTheLast) {
    struct Context {
        PeriodicTimer* timer = nullptr;
        std::atomic<int> ticks{0};
        std::atomic<bool> stopReturned{false};
    } context;
    auto tick = [](void* user) {
        auto* self = static_cast<Context*>(user);
        if (++self->ticks == 3) {
            self->timer->Stop();  // must not wait for itself
            self->stopReturned = true;
        }
    };
    PeriodicTimer timer(bus);
    context.timer = &timer;
    ASSERT_NE(timer.Start(1, tick, &context), 0u);
    ASSERT_TRUE(Eventually([&] { return context.stopReturned.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(context.ticks.load(), 3);
    EXPECT_EQ(timer.TimerId(), 0u);
}

// With a period far longer than the test, only a wake can bring the tick.
TEST_F(PeriodicTimerTest, QueuedMessageWakesTheDispatcherAtOnce) {
    struct Dispatcher {
        MidiInPort* port = nullptr;
        std::atomic<int> decoded{0};
    } dispatcher;
    auto drain = [](void* user) {
        auto* self = static_cast<Dispatcher*>(user);
        while (self->port->Front()) {
            self->port->PopFront();
            ++self->decoded;
        }
    };
    const auto device = bus.Attach("in", "out", nullptr);
    MidiInPort port(bus);
    dispatcher.port = &port;
    PeriodicTimer timer(bus);
    WakeTimerOnMessage wake(timer);
    port.SetMessageQueuedListener(&wake);
    ASSERT_EQ(port.Open(), 1);
    ASSERT_NE(timer.Start(600'000, drain, &dispatcher), 0u);

    ASSERT_TRUE(bus.SendToHost(device, SysEx(15, 1)));
    EXPECT_TRUE(Eventually([&] { return dispatcher.decoded.load() == 1; }));
    timer.Stop();
    port.SetMessageQueuedListener(nullptr);
}

// A tick that rests its timer; each tick checks that it came from a wake.
struct RestingTicks {
    PeriodicTimer* timer = nullptr;
    std::atomic<int> ticks{0};
    std::atomic<int> wakes{0};
    std::atomic<int> inside{0};
    std::atomic<bool> unasked{false};
    std::atomic<bool> overlapped{false};
    // Asks for one more tick from within the first, as a message queued while
    // a tick drains would.
    bool wakeFromFirstTick = false;
};

void RestingTick(void* user) {
    auto* self = static_cast<RestingTicks*>(user);
    if (self->inside.fetch_add(1) != 0) self->overlapped = true;
    const int tick = ++self->ticks;
    // The first tick is the regular one; each later one needs a wake.
    if (tick > 1 + self->wakes.load()) self->unasked = true;
    if (tick == 1 && self->wakeFromFirstTick) {
        ++self->wakes;
        self->timer->WakeNow();
    }
    self->timer->RestUntilWoken();
    self->inside.fetch_sub(1);
}

TEST_F(PeriodicTimerTest, RestingTimerTicksOnlyWhenWoken) {
    RestingTicks record;
    PeriodicTimer timer(bus);
    record.timer = &timer;
    ASSERT_NE(timer.Start(1, &RestingTick, &record), 0u);
    ASSERT_TRUE(Eventually([&] { return record.ticks.load() >= 1; }));
    for (int wake = 1; wake <= 5; ++wake) {
        // Several periods in which a timer that did not rest would tick.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++record.wakes;
        timer.WakeNow();
        ASSERT_TRUE(Eventually([&] { return record.ticks.load() >= 1 + wake; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    timer.Stop();
    EXPECT_EQ(record.ticks.load(), 6);
    EXPECT_FALSE(record.unasked.load());
}

// A wake that comes while a tick runs is not lost to that tick's rest.
TEST_F(PeriodicTimerTest, WakeDuringATickOutlastsItsRest) {
    RestingTicks record;
    record.wakeFromFirstTick = true;
    PeriodicTimer timer(bus);
    record.timer = &timer;
    ASSERT_NE(timer.Start(1, &RestingTick, &record), 0u);
    EXPECT_TRUE(Eventually([&] { return record.ticks.load() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    timer.Stop();
    EXPECT_EQ(record.ticks.load(), 2);
    EXPECT_FALSE(record.unasked.load());
}

// Only a tick may rest its timer: from any other thread the ticks go on.
TEST_F(PeriodicTimerTest, RestFromOutsideATickIsIgnored) {
    TickRecord record;
    PeriodicTimer timer(bus);
    ASSERT_NE(timer.Start(1, &CountTick, &record), 0u);
    ASSERT_TRUE(Eventually([&] { return record.ticks.load() >= 1; }));
    timer.RestUntilWoken();
    const int rested = record.ticks.load();
    EXPECT_TRUE(Eventually([&] { return record.ticks.load() >= rested + 5; }));
}

TEST_F(PeriodicTimerTest, StopEndsARestingTimerForGood) {
    RestingTicks record;
    PeriodicTimer timer(bus);
    record.timer = &timer;
    ASSERT_NE(timer.Start(1, &RestingTick, &record), 0u);
    ASSERT_TRUE(Eventually([&] { return record.ticks.load() >= 1; }));
    EXPECT_EQ(timer.Stop(), 1);
    EXPECT_EQ(timer.TimerId(), 0u);
    // Neither a wake nor a rest reaches a stopped timer.
    ++record.wakes;
    timer.WakeNow();
    timer.RestUntilWoken();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(record.ticks.load(), 1);
}

// Wakes from another thread, each tick resting: still one tick at a time.
TEST_F(PeriodicTimerTest, RestingTicksNeverOverlapWhenWokenFromAnotherThread) {
    RestingTicks record;
    PeriodicTimer timer(bus);
    record.timer = &timer;
    record.wakes = 1'000'000;  // every tick here may come from a wake
    ASSERT_NE(timer.Start(1, &RestingTick, &record), 0u);
    std::atomic<bool> stop{false};
    std::thread waker([&] {
        while (!stop.load()) timer.WakeNow();
    });
    EXPECT_TRUE(Eventually([&] { return record.ticks.load() >= 200; }));
    stop = true;
    waker.join();
    timer.Stop();
    EXPECT_FALSE(record.overlapped.load());
}

}  // namespace
}  // namespace updater::midi
