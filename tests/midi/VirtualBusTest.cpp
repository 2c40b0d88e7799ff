// The virtual bus through the backend contract and its device side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "MidiTestSupport.h"
#include "midi/virtual/VirtualBus.h"

namespace updater::midi {
namespace {

using namespace test;
using Op = BusOperation;
using OpList = std::vector<BusOperation>;
using Clock = std::chrono::steady_clock;

// Deadline for sends meant to finish on their own. The link delays in these tests stay within tens
// of milliseconds, so a timeout against this deadline means a send got stuck. It is computed at
// each call, so each send gets its own ten seconds.
SendClock::time_point FarAhead() {
    return SendClock::now() + 10s;
}

TEST(VirtualBus, AttachAndDetachListPortsAndNotifyOnABusThread) {
    VirtualBus bus;
    std::atomic<int> notifications{0};
    std::atomic<bool> onCallerThread{false};
    const auto caller = std::this_thread::get_id();
    // The handler runs on another thread, so it only records into atomics, and the test thread
    // does the checking after a flush.
    const int subscription = bus.SubscribeDeviceChange([&] {
        if (std::this_thread::get_id() == caller) onCallerThread = true;
        ++notifications;
    });

    const auto first = bus.Attach("KIVU IN", "KIVU OUT", nullptr);
    const auto second = bus.Attach("KIVU IN (2)", "KIVU OUT (2)", nullptr);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(bus.InputNames(), (std::vector<std::string>{"KIVU IN", "KIVU IN (2)"}));
    EXPECT_EQ(bus.OutputNames(), (std::vector<std::string>{"KIVU OUT", "KIVU OUT (2)"}));

    bus.Detach(first);
    EXPECT_EQ(bus.InputNames(), std::vector<std::string>{"KIVU IN (2)"});
    EXPECT_EQ(bus.OutputNames(), std::vector<std::string>{"KIVU OUT (2)"});
    // Notifications arrive on the bus's thread, so the count is settled only after a flush. The
    // three are two attaches and one detach.
    bus.Flush();
    EXPECT_EQ(notifications.load(), 3);
    EXPECT_FALSE(onCallerThread.load());

    bus.UnsubscribeDeviceChange(subscription);
    bus.Detach(second);
    bus.Flush();
    EXPECT_EQ(notifications.load(), 3);
    EXPECT_TRUE(bus.InputNames().empty());
}

// Cutting a name to what the port scan takes is the ports' business.
TEST(VirtualBus, NamesAreReportedWhole) {
    VirtualBus bus;
    // In UTF-8 these 14 characters take 32 bytes, so a bus that cut names short by bytes could
    // also split a character. The output name's 45 letters test plain length.
    const std::string japanese = "USB \u30AA\u30FC\u30C7\u30A3\u30AA \u30C7\u30D0\u30A4\u30B9";
    bus.Attach(japanese, std::string(45, 'b'), nullptr);
    EXPECT_EQ(bus.InputNames(), std::vector<std::string>{japanese});
    EXPECT_EQ(bus.OutputNames(), std::vector<std::string>{std::string(45, 'b')});
}

TEST(VirtualBus, HostSendCompletesLaterAndReachesTheDeviceWhole) {
    VirtualBus bus;
    DeviceInbox inbox;
    bus.Attach("in", "out", inbox.Handler());
    // Ports are opened by their position in the name list, not by the handle that Attach returns.
    const std::unique_ptr<OutputConnection> output = bus.OpenOutput(0);
    ASSERT_NE(output, nullptr);

    const Bytes message = SysEx(4700, 3);
    // A result of sent says only that the bytes have left. The handler runs later on a bus thread,
    // so the inbox may be read only after the flush.
    EXPECT_EQ(output->Send(message, FarAhead()), SendResult::sent);
    bus.Flush();
    EXPECT_EQ(inbox.Messages(), std::vector<Bytes>{message});
    ASSERT_EQ(inbox.Threads().size(), 1u);
    EXPECT_NE(inbox.Threads()[0], std::this_thread::get_id());
}

TEST(VirtualBus, LongestDeviceMessageArrivesInOneCallOnABusThread) {
    VirtualBus bus;
    const auto device = bus.Attach("in", "out", nullptr);
    RecordingSink sink;
    const std::unique_ptr<InputConnection> input = bus.OpenInput(0, sink);
    ASSERT_NE(input, nullptr);

    const Bytes message = SysEx(kLongestMessage, 9);
    // Both sides of the limit: the longest message is delivered, and one byte more is reported
    // through OnDropped. SendToHost returns true for both, so its result says nothing about
    // delivery.
    ASSERT_TRUE(bus.SendToHost(device, message));
    ASSERT_TRUE(bus.SendToHost(device, SysEx(kLongestMessage + 1, 10)));
    bus.Flush();
    EXPECT_EQ(sink.Messages(), std::vector<Bytes>{message});
    EXPECT_EQ(sink.Dropped(), 1);
    ASSERT_EQ(sink.Threads().size(), 1u);
    EXPECT_NE(sink.Threads()[0], std::this_thread::get_id());
}

TEST(VirtualBus, SendToHostFailsOnceDetached) {
    VirtualBus bus;
    const auto device = bus.Attach("in", "out", nullptr);
    bus.Detach(device);
    const Bytes message = SysEx(8, 1);
    EXPECT_FALSE(bus.SendToHost(device, message));
    // Zero serves as the handle of no device; the attach test checks that a real handle differs
    // from it.
    EXPECT_FALSE(bus.SendToHost(0, message));
}

TEST(VirtualBus, DeviceMessagesWithoutAnOpenInputAreCountedAsDropped) {
    VirtualBus bus;
    const auto device = bus.Attach("in", "out", nullptr);
    ASSERT_TRUE(bus.SendToHost(device, SysEx(8, 1)));
    bus.Flush();
    EXPECT_EQ(bus.DroppedToHost(), 1);

    // Declared outside the block so that it outlives the connection that calls it and can still be
    // read at the end.
    RecordingSink sink;
    {
        const std::unique_ptr<InputConnection> input = bus.OpenInput(0, sink);
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(bus.SendToHost(device, SysEx(8, 2)));
        // Flushed while the input is still open. Otherwise the block could close it before the
        // delivery, and this message might be counted as dropped too.
        bus.Flush();
    }
    ASSERT_TRUE(bus.SendToHost(device, SysEx(8, 3)));
    bus.Flush();
    // Messages 1 and 3 found no open input; message 2 went to the sink. The bus itself keeps this
    // count, since there is no sink to tell.
    EXPECT_EQ(bus.DroppedToHost(), 2);
    EXPECT_EQ(sink.Messages(), std::vector<Bytes>{SysEx(8, 2)});
}

TEST(VirtualBus, DeviceMessagesKeepTheirOrderWhateverTheLinkModel) {
    VirtualBus bus;
    const auto device = bus.Attach("in", "out", nullptr);
    RecordingSink sink;
    const std::unique_ptr<InputConnection> input = bus.OpenInput(0, sink);
    ASSERT_NE(input, nullptr);
    std::vector<Bytes> sent;
    for (int i = 0; i < 40; ++i) {
        // The latency drops half-way: later messages must still come later.
        if (i == 0) bus.SetLinkModel({1'000'000, std::chrono::milliseconds(5)});
        // Message 19 has 2 + 1843 % 700 = 445 bytes: about 0.4 ms on the wire plus 5 ms latency.
        // Message 20 has no delay at all, so a bus that went by each message's own delay alone
        // would deliver it first.
        if (i == 20) bus.SetLinkModel({0, std::chrono::microseconds(0)});
        // The lengths run from 2, a bare start and end, and differ for all 40 messages, so any
        // swap shows in the comparison.
        sent.push_back(SysEx(2 + (i * 97) % 700, static_cast<std::uint8_t>(i)));
        ASSERT_TRUE(bus.SendToHost(device, sent.back()));
    }
    bus.Flush();
    EXPECT_EQ(sink.Messages(), sent);
}

TEST(VirtualBus, DeviceMessageWaitsForTheLink) {
    VirtualBus bus;
    const auto device = bus.Attach("in", "out", nullptr);
    RecordingSink sink;
    const std::unique_ptr<InputConnection> input = bus.OpenInput(0, sink);
    ASSERT_NE(input, nullptr);
    bus.SetLinkModel({50'000, std::chrono::milliseconds(5)});
    EXPECT_EQ(bus.GetLinkModel().bytesPerSecond, 50'000);
    const auto started = Clock::now();
    ASSERT_TRUE(bus.SendToHost(device, SysEx(1000, 1)));  // 20 ms on the wire
    bus.Flush();
    // 1000 bytes at 50,000 per second take 20 ms, plus 5 ms latency. Only the lower bound is
    // checked, because a loaded machine may deliver later. The flush has to wait out the link
    // delay for this to hold.
    EXPECT_GE(Clock::now() - started, 25ms);
    EXPECT_EQ(sink.Messages().size(), 1u);
}

TEST(VirtualBus, HostSendWaitsForTheLink) {
    VirtualBus bus;
    bus.Attach("in", "out", nullptr);
    const std::unique_ptr<OutputConnection> output = bus.OpenOutput(0);
    ASSERT_NE(output, nullptr);
    bus.SetLinkModel({100'000, std::chrono::milliseconds(10)});
    const auto started = Clock::now();
    // Here Send itself blocks for the link: 2000 bytes at 100,000 per second, then the latency. No
    // flush is needed before the time is taken.
    EXPECT_EQ(output->Send(SysEx(2000, 1), FarAhead()), SendResult::sent);  // 20 + 10 ms
    EXPECT_GE(Clock::now() - started, 30ms);
}

// Once the input is destroyed its sink is not running and is not called
// again, also when the destruction comes while a delivery runs.
TEST(VirtualBus, ClosingAnInputWaitsForARunningDelivery) {
    // The sleep lies between the two flags, so entered without finished means that a delivery is
    // still running.
    struct SlowSink final : InputSink {
        void OnMessage(std::span<const std::uint8_t>) override {
            ++calls;
            entered = true;
            std::this_thread::sleep_for(20ms);
            finished = true;
        }
        void OnDropped() override {}
        std::atomic<int> calls{0};
        std::atomic<bool> entered{false};
        std::atomic<bool> finished{false};
    } sink;
    VirtualBus bus;
    const auto device = bus.Attach("in", "out", nullptr);
    std::unique_ptr<InputConnection> input = bus.OpenInput(0, sink);
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(bus.SendToHost(device, SysEx(8, 1)));
    // Queued behind the slow first delivery, so it is still waiting when the input is closed and
    // must not reach the sink.
    ASSERT_TRUE(bus.SendToHost(device, SysEx(8, 2)));
    // Without this wait the input could be closed before the first delivery began, and the test
    // would not meet a running one.
    ASSERT_TRUE(Eventually([&] { return sink.entered.load(); }));
    input.reset();
    EXPECT_TRUE(sink.finished.load());
    // Gives the second message its chance to arrive wrongly before the calls are counted.
    bus.Flush();
    EXPECT_EQ(sink.calls.load(), 1);
}

// Once Detach returns the handler is not running and is not called again,
// also when Detach comes while it runs; a handler may detach its own device.
TEST(VirtualBus, DetachWaitsForARunningHandlerAndMayComeFromIt) {
    VirtualBus bus;
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    const auto slow = bus.Attach("in", "out", [&](std::span<const std::uint8_t>) {
        ++calls;
        entered = true;
        std::this_thread::sleep_for(20ms);
        finished = true;
    });
    // The handler captures this variable by reference because the handle exists only once Attach
    // returns. Nothing is sent to the device before then, so the handler does not read the initial
    // zero.
    VirtualBusDeviceSide::DeviceHandle selfDetaching = 0;
    std::atomic<int> selfCalls{0};
    selfDetaching = bus.Attach("in 2", "out 2", [&](std::span<const std::uint8_t>) {
        ++selfCalls;
        bus.Detach(selfDetaching);
    });

    const std::unique_ptr<OutputConnection> toSlow = bus.OpenOutput(0);
    const std::unique_ptr<OutputConnection> toSelf = bus.OpenOutput(1);
    ASSERT_NE(toSlow, nullptr);
    ASSERT_NE(toSelf, nullptr);
    const Bytes message = SysEx(10, 1);
    // The send is done once the bytes have left, before the handler runs.
    ASSERT_EQ(toSlow->Send(message, FarAhead()), SendResult::sent);
    // Behind the slow handler on the same bus thread: from another thread.
    auto selfSent =
        std::async(std::launch::async, [&] { return toSelf->Send(message, FarAhead()); });

    ASSERT_TRUE(Eventually([&] { return entered.load(); }));
    // Comes while the handler sleeps, so it has to block until finished is set. The handler of the
    // second device detaches from inside itself, where such a wait would never end.
    bus.Detach(slow);
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(selfSent.get(), SendResult::sent);
    bus.Flush();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(selfCalls.load(), 1);
    EXPECT_TRUE(bus.OutputNames().empty());
    // The connection object outlives its device, and a send on it reports the loss at once instead
    // of running into the deadline.
    EXPECT_EQ(toSlow->Send(message, FarAhead()), SendResult::gone);  // unplugged
}

TEST(VirtualBus, NotificationHandlerMayUnsubscribeItself) {
    VirtualBus bus;
    std::atomic<int> calls{0};
    int subscription = 0;
    // The id is stored before the first Attach, so the handler finds it set. The second Attach may
    // come before the handler has run, yet its notification must not be delivered after the
    // unsubscribe.
    subscription = bus.SubscribeDeviceChange([&] {
        ++calls;
        bus.UnsubscribeDeviceChange(subscription);
    });
    bus.Attach("in", "out", nullptr);
    bus.Attach("in 2", "out 2", nullptr);
    bus.Flush();
    EXPECT_EQ(calls.load(), 1);
}

TEST(VirtualBus, EachPortHasOneOpenerAtATime) {
    VirtualBus bus;
    bus.Attach("in", "out", nullptr);
    RecordingSink first;
    RecordingSink second;
    std::unique_ptr<InputConnection> input = bus.OpenInput(0, first);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(bus.OpenInput(0, second), nullptr);
    // The two directions are claimed separately: the output opens although the device's input is
    // taken.
    std::unique_ptr<OutputConnection> output = bus.OpenOutput(0);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(bus.OpenOutput(0), nullptr);

    input.reset();
    output.reset();
    // The returned connection is a temporary, so the port is closed again at the end of the
    // statement.
    EXPECT_NE(bus.OpenInput(0, second), nullptr);
    EXPECT_NE(bus.OpenOutput(0), nullptr);
}

TEST(VirtualBus, OpenOfAMissingDeviceFails) {
    VirtualBus bus;
    bus.Attach("in", "out", nullptr);
    RecordingSink sink;
    // With one device attached only index 0 is valid; these are the neighbours on either side.
    for (int index : {-1, 1}) {
        EXPECT_EQ(bus.OpenInput(index, sink), nullptr) << index;
        EXPECT_EQ(bus.OpenOutput(index), nullptr) << index;
    }
}

// Refused operations are counted and logged, and fail.
TEST(VirtualBus, RefusedOperationsFailAndAreLogged) {
    VirtualBus bus;
    DeviceInbox inbox;
    bus.Attach("in", "out", inbox.Handler());
    RecordingSink sink;
    bus.Refuse(Op::inputOpen);
    bus.Refuse(Op::outputOpen);
    EXPECT_EQ(bus.OpenInput(0, sink), nullptr);
    EXPECT_EQ(bus.OpenOutput(0), nullptr);
    // A refusal stays in force until it is lifted like this, and it covers only the operation
    // named.
    bus.Refuse(Op::outputOpen, false);
    const std::unique_ptr<OutputConnection> output = bus.OpenOutput(0);
    ASSERT_NE(output, nullptr);
    bus.Refuse(Op::outputSend);
    EXPECT_EQ(output->Send(SysEx(8, 1), FarAhead()), SendResult::failed);
    bus.Flush();
    EXPECT_TRUE(inbox.Messages().empty());
    // Attempts are logged whether or not they succeed, so outputOpen appears twice: once refused,
    // once granted. Attaching leaves no entry.
    EXPECT_EQ(bus.Log(), (OpList{Op::inputOpen, Op::outputOpen, Op::outputOpen, Op::outputSend}));
    EXPECT_EQ(bus.Count(Op::outputOpen), 2);
}

TEST(VirtualBus, SendThatNeverCompletesTimesOutAndNothingArrives) {
    VirtualBus bus;
    DeviceInbox inbox;
    bus.Attach("in", "out", inbox.Handler());
    const std::unique_ptr<OutputConnection> output = bus.OpenOutput(0);
    ASSERT_NE(output, nullptr);
    bus.SetSendsNeverComplete(true);
    const auto deadline = SendClock::now() + 5ms;
    EXPECT_EQ(output->Send(SysEx(8, 1), deadline), SendResult::timedOut);
    // Send must use up its whole deadline before it gives up.
    EXPECT_GE(SendClock::now(), deadline);
    bus.SetSendsNeverComplete(false);
    // A timeout does not spoil the connection: the next send goes through. The inbox then holds
    // only this message, so the timed-out one does not turn up late.
    EXPECT_EQ(output->Send(SysEx(8, 2), FarAhead()), SendResult::sent);
    bus.Flush();
    EXPECT_EQ(inbox.Messages(), std::vector<Bytes>{SysEx(8, 2)});
}

// Abort from another thread ends a send under way, and every later send.
TEST(VirtualBus, AbortEndsTheSendUnderWayAndAllLaterOnes) {
    VirtualBus bus;
    DeviceInbox inbox;
    bus.Attach("in", "out", inbox.Handler());
    const std::unique_ptr<OutputConnection> output = bus.OpenOutput(0);
    ASSERT_NE(output, nullptr);
    bus.SetSendsNeverComplete(true);
    auto result =
        std::async(std::launch::async, [&] { return output->Send(SysEx(8, 1), FarAhead()); });
    // Waits until the bus has counted the send, so that the abort meets it under way instead of
    // coming before it.
    ASSERT_TRUE(Eventually([&] { return bus.Count(Op::outputSend) == 1; }));
    output->Abort();
    EXPECT_EQ(result.get(), SendResult::aborted);
    bus.SetSendsNeverComplete(false);
    // Sends could complete again by now, so this result comes from the abort alone, which lasts as
    // long as the connection.
    EXPECT_EQ(output->Send(SysEx(8, 2), FarAhead()), SendResult::aborted);
    bus.Flush();
    EXPECT_TRUE(inbox.Messages().empty());
}

}  // namespace
}  // namespace updater::midi
