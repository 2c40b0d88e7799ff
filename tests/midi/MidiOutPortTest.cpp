// The output port on the virtual bus.
#include <gtest/gtest.h>

#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "MidiTestSupport.h"
#include "midi/MidiOutPort.h"
#include "midi/SendWaitBound.h"

namespace updater::midi {
namespace {

using namespace test;
using Op = BusOperation;
using OpList = std::vector<BusOperation>;

// A header as the senders build it: bytes and length, all else zero.
struct Outgoing {
    explicit Outgoing(Bytes message) : bytes(std::move(message)) {
        header.data = bytes.data();
        header.bufferLength = static_cast<std::uint32_t>(bytes.size());
    }
    Bytes bytes;
    MidiHeader header;
};

class MidiOutPortTest : public ::testing::Test {
  protected:
    DeviceInbox inbox;
    DeviceInbox otherInbox;
    VirtualBus bus;
    VirtualBusDeviceSide::DeviceHandle device = bus.Attach("KIVU IN", "KIVU OUT", inbox.Handler());
    VirtualBusDeviceSide::DeviceHandle other =
        bus.Attach("KIVU IN (2)", "KIVU OUT (2)", otherInbox.Handler());
    MidiOutPort port{bus};  // after the bus: destroyed before it
};

TEST_F(MidiOutPortTest, OpenKeepsTheSameDeviceAndClosesAnotherFirst) {
    ASSERT_EQ(port.Open(0), 1);
    ASSERT_EQ(port.Open(0), 1);
    EXPECT_EQ(bus.Count(Op::outputOpen), 1);
    bus.ClearLog();
    ASSERT_EQ(port.Open(1), 1);
    EXPECT_EQ(bus.Log(), (OpList{Op::outputClose, Op::outputOpen}));
    EXPECT_EQ(port.DeviceId(), 1);

    Outgoing message(SysEx(7, 1));
    ASSERT_EQ(port.SendLong(message.header), 1);
    bus.Flush();
    EXPECT_EQ(otherInbox.Messages(), std::vector<Bytes>{message.bytes});
    EXPECT_TRUE(inbox.Messages().empty());
}

TEST_F(MidiOutPortTest, CloseReportsWhetherADeviceWasOpen) {
    EXPECT_EQ(port.Close(), 0);
    ASSERT_EQ(port.Open(0), 1);
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(port.Close(), 0);
    EXPECT_EQ(bus.Count(Op::outputClose), 1);
}

TEST_F(MidiOutPortTest, RefusedOpenLeavesThePortClosed) {
    bus.Refuse(Op::outputOpen);
    EXPECT_EQ(port.Open(0), 0);
    Outgoing message(SysEx(6, 1));
    EXPECT_EQ(port.SendLong(message.header), 0);
    EXPECT_EQ(port.Close(), 0);
    EXPECT_EQ(bus.Log(), OpList{Op::outputOpen});
}

TEST_F(MidiOutPortTest, SendOnAClosedPortLeavesTheHeaderAlone) {
    Outgoing message(SysEx(6, 1));
    message.header.user = 77;
    EXPECT_EQ(port.SendLong(message.header), 0);
    EXPECT_EQ(message.header.flags.load(), 0u);
    EXPECT_EQ(message.header.user, 77u);
    EXPECT_TRUE(bus.Log().empty());
}

TEST_F(MidiOutPortTest, SendReturnsOnceTheWholeMessageHasLeft) {
    ASSERT_EQ(port.Open(0), 1);
    bus.ClearLog();
    Outgoing message(SysEx(4700, 3));
    ASSERT_EQ(port.SendLong(message.header), 1);
    EXPECT_TRUE(message.header.IsDone());
    EXPECT_EQ(message.header.flags.load() & (kMidiHeaderPrepared | kMidiHeaderQueued), 0u);
    EXPECT_EQ(bus.Log(), (OpList{Op::outputPrepare, Op::outputSend, Op::outputUnprepare}));
    bus.Flush();
    EXPECT_EQ(inbox.Messages(), std::vector<Bytes>{message.bytes});
}

struct SendFailure {
    BusOperation refused;
    OpList expected;
};

void PrintTo(const SendFailure& failure, std::ostream* out) {
    *out << "refused " << failure.refused;
}

class MidiOutPortSendFailureTest : public MidiOutPortTest,
                                   public ::testing::WithParamInterface<SendFailure> {};

TEST_P(MidiOutPortSendFailureTest, ReturnsZeroWithTheHeaderReleased) {
    ASSERT_EQ(port.Open(0), 1);
    bus.ClearLog();
    bus.Refuse(GetParam().refused);
    Outgoing message(SysEx(16, 2));
    EXPECT_EQ(port.SendLong(message.header), 0);
    EXPECT_EQ(bus.Log(), GetParam().expected);
    EXPECT_EQ(message.header.flags.load() & (kMidiHeaderPrepared | kMidiHeaderQueued), 0u);
    bus.Flush();
    EXPECT_TRUE(inbox.Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, MidiOutPortSendFailureTest,
    ::testing::Values(SendFailure{Op::outputPrepare, {Op::outputPrepare}},
                      SendFailure{Op::outputSend,
                                  {Op::outputPrepare, Op::outputSend, Op::outputUnprepare}}),
    [](const auto& info) { return std::string(BusOperationName(info.param.refused)); });

TEST_F(MidiOutPortTest, SendToAnUnpluggedDeviceFails) {
    ASSERT_EQ(port.Open(0), 1);
    bus.Detach(device);
    Outgoing message(SysEx(6, 1));
    EXPECT_EQ(port.SendLong(message.header), 0);
    EXPECT_EQ(port.Close(), 1);
}

TEST(SendWaitBoundTest, GrowsWithTheLengthAboveAFloor) {
    EXPECT_EQ(SendWaitBound(0), std::chrono::seconds(5));
    EXPECT_EQ(SendWaitBound(3906), std::chrono::seconds(5));  // just under the floor
    // 4 x 4700 bytes at 3,125 bytes/s.
    EXPECT_EQ(SendWaitBound(4700), std::chrono::microseconds(6'016'000));
    EXPECT_EQ(SendWaitBound(18742), std::chrono::microseconds(23'989'760));
}

TEST_F(MidiOutPortTest, SendThatNeverCompletesIsAbandonedAtTheBound) {
    ASSERT_EQ(port.Open(0), 1);
    port.SetTimeLimitDivisor(1000);  // 5 s become 5 ms
    bus.SetSendsNeverComplete(true);
    bus.ClearLog();
    Outgoing message(SysEx(4700, 5));
    EXPECT_EQ(port.SendLong(message.header), 0);
    EXPECT_EQ(bus.Log(),
              (OpList{Op::outputPrepare, Op::outputSend, Op::outputReset, Op::outputUnprepare}));
    EXPECT_EQ(message.header.flags.load() & (kMidiHeaderPrepared | kMidiHeaderQueued), 0u);
    bus.Flush();
    EXPECT_TRUE(inbox.Messages().empty());

    bus.SetSendsNeverComplete(false);
    EXPECT_EQ(port.SendLong(message.header), 1);  // the port still works
}

TEST_F(MidiOutPortTest, ClosingThePortEndsASendInProgressPromptly) {
    ASSERT_EQ(port.Open(0), 1);
    bus.SetSendsNeverComplete(true);  // the full 5 s bound applies
    Outgoing message(SysEx(64, 6));
    const auto started = std::chrono::steady_clock::now();
    auto result = std::async(std::launch::async, [&] { return port.SendLong(message.header); });
    ASSERT_TRUE(Eventually([&] { return bus.Count(Op::outputSend) == 1; }));
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(result.get(), 0);
    // Well inside the bound, which would have held it for 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_EQ(message.header.flags.load() & (kMidiHeaderPrepared | kMidiHeaderQueued), 0u);
    EXPECT_EQ(bus.Count(Op::outputClose), 1);
}

TEST_F(MidiOutPortTest, SendWaitsForTheLinkModel) {
    bus.SetLinkModel({100'000, std::chrono::milliseconds(10)});
    ASSERT_EQ(port.Open(0), 1);
    Outgoing message(SysEx(2000, 4));  // 20 ms on the wire, then 10 ms latency
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(port.SendLong(message.header), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30));
}

TEST_F(MidiOutPortTest, TwoThreadsSendAtOnceEachInItsOwnOrder) {
    ASSERT_EQ(port.Open(0), 1);
    constexpr int kPerThread = 100;
    auto sender = [&](std::uint8_t tag, std::size_t length) {
        for (int i = 0; i < kPerThread; ++i) {
            Outgoing message(SysEx(length, static_cast<std::uint8_t>(i)));
            message.bytes[1] = tag;
            ASSERT_EQ(port.SendLong(message.header), 1);
        }
    };
    std::thread worker(sender, 0x11, 4700);
    std::thread dispatcher(sender, 0x22, 7);
    worker.join();
    dispatcher.join();
    bus.Flush();

    int next[2] = {0, 0};
    for (const Bytes& received : inbox.Messages()) {
        const int who = received[1] == 0x11 ? 0 : 1;
        Bytes expected = SysEx(who == 0 ? 4700 : 7, static_cast<std::uint8_t>(next[who]++));
        expected[1] = received[1];
        ASSERT_EQ(received, expected);
    }
    EXPECT_EQ(next[0], kPerThread);
    EXPECT_EQ(next[1], kPerThread);
}

TEST_F(MidiOutPortTest, DeviceNamesAndCount) {
    bus.Attach("in", std::string(31, 'o'), nullptr);
    EXPECT_EQ(port.GetDeviceCount(), 3);
    char name[40];
    std::fill(std::begin(name), std::end(name), 'x');
    port.GetDeviceName(2, name);
    EXPECT_EQ(std::string(name), std::string(31, 'o'));
    port.GetDeviceName(1, name);
    EXPECT_STREQ(name, "KIVU OUT (2)");
    port.GetDeviceName(3, name);
    EXPECT_STREQ(name, "");
}

TEST_F(MidiOutPortTest, DestructionClosesTheDevice) {
    {
        MidiOutPort owned(bus);
        ASSERT_EQ(owned.Open(1), 1);
    }
    EXPECT_EQ(bus.Count(Op::outputClose), 1);
}

}  // namespace
}  // namespace updater::midi
