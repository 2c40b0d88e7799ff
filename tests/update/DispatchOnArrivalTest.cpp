// The dispatcher run on the input thread as each message arrives, with the
// timer's tick left for what the input thread must not do.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>

#include "UpdateHarness.h"

namespace updater::testing {
namespace {

using emulator::MessageKind;
using namespace std::chrono_literals;

const std::uint8_t statusFive[] = {0x05};

void StartTick(UpdateHarness& h) {
    ASSERT_NE(h.timer.Start(1, &DispatchOnArrival::OnReceiveTick, &h.onArrival), 0u);
}

// With the timer stopped, only the input thread can have handed it over.
TEST(DispatchOnArrival, AQueuedReplyReachesTheWorkerWithoutATick) {
    UpdateHarness harness;
    harness.timer.Stop();
    harness.context.replyEvent.Expect(replyKind::status);
    ASSERT_TRUE(harness.device.SendMakerCommand(0x00, statusFive));
    ASSERT_EQ(harness.context.replyEvent.Wait(10s), WaitResult::reply);
    EXPECT_EQ(harness.context.replyStatus.load(), 5);
    harness.bus.Flush();
    EXPECT_FALSE(harness.midiIn.Front().has_value());
}

// A message that needs an answer sent waits for the tick, and so does what
// came after it: nothing overtakes it, and the input thread sends nothing.
TEST(DispatchOnArrival, AMessageToAnswerAndWhatFollowsItAreLeftToTheTick) {
    UpdateHarness harness;
    harness.timer.Stop();
    harness.storage.activeIdentity.Store({0x2C, 0x01, 0x0E, 0x00});
    harness.context.replyEvent.Expect(replyKind::status);
    ASSERT_TRUE(harness.device.SendMakerCommand(0x01, {}));
    ASSERT_TRUE(harness.device.SendMakerCommand(0x00, statusFive));
    harness.bus.Flush();
    ASSERT_TRUE(harness.midiIn.Front().has_value());
    EXPECT_EQ((*harness.midiIn.Front())[4], 0x01);
    EXPECT_EQ(harness.device.Received().Size(), 0u);

    StartTick(harness);
    ASSERT_TRUE(harness.device.Received().WaitForSize(1, 10s));
    EXPECT_EQ(harness.device.Received().CountOf(MessageKind::makerAck), 1u);
    ASSERT_EQ(harness.context.replyEvent.Wait(10s), WaitResult::reply);
    EXPECT_EQ(harness.context.replyStatus.load(), 5);
}

// The timer rests between messages; one that needs an answer wakes it.
TEST(DispatchOnArrival, ARestingTimerIsWokenForAnAnswer) {
    UpdateHarness harness;
    for (int round = 0; round < 3; ++round) {
        harness.device.Received().Clear();
        ASSERT_TRUE(harness.device.SendIdentityRequest());
        ASSERT_TRUE(harness.device.Received().WaitForSize(1, 10s)) << "round " << round;
        EXPECT_EQ(harness.device.Received().CountOf(MessageKind::identityReply), 1u);
        // Room for the timer to go back to rest before the next request.
        std::this_thread::sleep_for(5ms);
    }
}

// The input thread and the timer thread take turns at the queue: every
// message is decoded once, in the order it came, while both try at once.
TEST(DispatchOnArrival, InputAndTickNeverDispatchAtOnce) {
    UpdateHarness harness;
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop.load()) harness.dispatcher.DispatchReplies();
    });
    ReadBackStore& readBack = harness.storage.readBack;
    const std::size_t before = readBack.total;
    constexpr int messages = 200;
    constexpr std::size_t length = 64;
    Bytes sent;
    for (int i = 0; i < messages; ++i) {
        Bytes data(length);
        std::iota(data.begin(), data.end(), static_cast<std::uint8_t>(i * 3));
        sent.insert(sent.end(), data.begin(), data.end());
        ASSERT_TRUE(harness.device.SendReadBackData(data));
    }
    harness.bus.Flush();
    stop = true;
    ticker.join();
    harness.dispatcher.DispatchReplies();

    ASSERT_EQ(readBack.total, before + sent.size());
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), readBack.area.begin() + before));
}

}  // namespace
}  // namespace updater::testing
