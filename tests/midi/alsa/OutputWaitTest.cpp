// The output's waits: for room (here a pipe stands in for the sequencer's
// descriptors), for the pacing pauses and for the client's send turn, each
// ended by its own send's abort from another thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <future>
#include <thread>

#include "midi/alsa/AbortableWait.h"
#include "midi/alsa/SendTurns.h"

namespace updater::midi::alsa {
namespace {

using namespace std::chrono_literals;
using Clock = AbortableWait::Clock;

// Far beyond any wait these tests expect to end: an abort must end it long
// before, and the test never sleeps through it.
constexpr auto kFar = 60s;
// What "at once" allows on a loaded machine.
constexpr auto kPrompt = 5s;

class Pipe {
  public:
    Pipe() { EXPECT_EQ(pipe(fds.data()), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    pollfd Readable() const { return {fds[0], POLLIN, 0}; }
    void Put() { ASSERT_EQ(write(fds[1], "x", 1), 1); }

  private:
    std::array<int, 2> fds{};
};

TEST(AbortableWait, EndsWhenADescriptorIsReadyAndSaysWhich) {
    AbortableWait wait;
    ASSERT_TRUE(wait.Ok());
    Pipe idle, busy;
    busy.Put();
    std::array<pollfd, 2> fds = {idle.Readable(), busy.Readable()};
    EXPECT_EQ(wait.Wait(fds, Clock::now() + kFar), WaitResult::ready);
    EXPECT_EQ(fds[0].revents, 0);
    EXPECT_NE(fds[1].revents & POLLIN, 0);
}

TEST(AbortableWait, EndsTimedOutAtItsTimeAndNotBefore) {
    AbortableWait wait;
    Pipe idle;
    std::array<pollfd, 1> fds = {idle.Readable()};
    for (const auto span : {0ms, 3ms, 20ms}) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(wait.Wait(fds, start + span), WaitResult::timedOut);
        EXPECT_GE(Clock::now() - start, span);
        EXPECT_EQ(wait.Pause(Clock::now() + span), WaitResult::timedOut);
    }
}

TEST(AbortableWait, AbortFromAnotherThreadEndsAWaitAtOnce) {
    AbortableWait wait;
    Pipe idle;
    std::array<pollfd, 1> fds = {idle.Readable()};
    const Clock::time_point start = Clock::now();
    auto waiting =
        std::async(std::launch::async, [&] { return wait.Wait(fds, Clock::now() + kFar); });
    auto pausing = std::async(std::launch::async, [&] { return wait.Pause(Clock::now() + kFar); });
    std::this_thread::sleep_for(10ms);  // most likely inside the waits by now; either way works
    wait.Abort();
    EXPECT_EQ(waiting.get(), WaitResult::aborted);
    EXPECT_EQ(pausing.get(), WaitResult::aborted);
    EXPECT_LT(Clock::now() - start, kPrompt);
}

TEST(AbortableWait, AbortLastsEvenWhenADescriptorIsReady) {
    AbortableWait wait;
    wait.Abort();
    Pipe busy;
    busy.Put();
    std::array<pollfd, 1> fds = {busy.Readable()};
    EXPECT_TRUE(wait.Aborted());
    EXPECT_EQ(wait.Wait(fds, Clock::now() + kFar), WaitResult::aborted);
    EXPECT_EQ(wait.Pause(Clock::now() + kFar), WaitResult::aborted);
}

TEST(SendTurns, OneSendAtATimeAndTheNextGoesWhenItEnds) {
    SendTurns turns;
    AbortableWait first, second;
    auto held = std::make_unique<SendTurn>(turns, first, Clock::now() + kFar);
    ASSERT_EQ(held->Result(), WaitResult::ready);
    auto next = std::async(std::launch::async, [&] {
        const SendTurn turn(turns, second, Clock::now() + kFar);
        return turn.Result();
    });
    EXPECT_EQ(next.wait_for(50ms), std::future_status::timeout);
    held.reset();
    EXPECT_EQ(next.get(), WaitResult::ready);
    // Given back again: a third takes it at once.
    AbortableWait third;
    EXPECT_EQ(SendTurn(turns, third, Clock::now()).Result(), WaitResult::ready);
}

TEST(SendTurns, AWaitingSendLeavesWhenAbortedOrPastItsDeadline) {
    SendTurns turns;
    AbortableWait holder;
    const SendTurn held(turns, holder, Clock::now() + kFar);
    ASSERT_EQ(held.Result(), WaitResult::ready);

    AbortableWait late;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(SendTurn(turns, late, start + 20ms).Result(), WaitResult::timedOut);
    EXPECT_GE(Clock::now() - start, 20ms);

    AbortableWait aborted;
    auto waiting = std::async(
        std::launch::async, [&] { return SendTurn(turns, aborted, Clock::now() + kFar).Result(); });
    aborted.Abort();
    EXPECT_EQ(waiting.get(), WaitResult::aborted);
    EXPECT_LT(Clock::now() - start, kPrompt);
    // The holder still has the turn: the leavers took nothing from it.
    AbortableWait other;
    EXPECT_EQ(SendTurn(turns, other, Clock::now() + 20ms).Result(), WaitResult::timedOut);
}

}  // namespace
}  // namespace updater::midi::alsa
