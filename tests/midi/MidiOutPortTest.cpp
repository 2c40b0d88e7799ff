// The output port on the virtual bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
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
using Clock = std::chrono::steady_clock;

// The inboxes come before the bus because the handlers it is given point into them: members are
// destroyed in reverse order, so the port goes first, then the bus, and the inboxes last.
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
    // Changing device aborts and closes the old connection before the new one is opened, so the
    // port never holds two devices at once.
    EXPECT_EQ(bus.Log(), (OpList{Op::outputAbort, Op::outputClose, Op::outputOpen}));
    EXPECT_EQ(port.DeviceId(), 1);

    ASSERT_EQ(port.SendLong(SysEx(7, 1)), 1);
    bus.Flush();
    EXPECT_EQ(otherInbox.Messages(), std::vector<Bytes>{SysEx(7, 1)});
    EXPECT_TRUE(inbox.Messages().empty());
}

TEST_F(MidiOutPortTest, CloseReportsWhetherADeviceWasOpen) {
    // The result is 1 only when this call closed something, so a caller can tell a real close from
    // an idle one.
    EXPECT_EQ(port.Close(), 0);
    ASSERT_EQ(port.Open(0), 1);
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(port.Close(), 0);
    EXPECT_EQ(bus.Count(Op::outputClose), 1);
}

TEST_F(MidiOutPortTest, RefusedOpenLeavesThePortClosedAndItCanOpenLater) {
    bus.Refuse(Op::outputOpen);
    EXPECT_EQ(port.Open(0), 0);
    EXPECT_EQ(port.SendLong(SysEx(6, 1)), 0);
    EXPECT_EQ(port.Close(), 0);
    // The refused attempt is logged too, and is the only entry: the send and the close after it
    // are answered by the port without touching the bus.
    EXPECT_EQ(bus.Log(), OpList{Op::outputOpen});

    bus.Refuse(Op::outputOpen, false);
    ASSERT_EQ(port.Open(0), 1);
    EXPECT_EQ(port.SendLong(SysEx(6, 2)), 1);
}

TEST_F(MidiOutPortTest, OneOpenerPerDevice) {
    ASSERT_EQ(port.Open(0), 1);
    MidiOutPort second(bus);
    EXPECT_EQ(second.Open(0), 0);
    EXPECT_EQ(second.Open(1), 1) << "another device is free";
    EXPECT_EQ(port.Close(), 1);
    // The second port still has device 1 open, so this call also makes it let go of that device.
    EXPECT_EQ(second.Open(0), 1) << "free once closed";
}

TEST_F(MidiOutPortTest, SendOnAClosedPortReachesNothing) {
    EXPECT_EQ(port.SendLong(SysEx(6, 1)), 0);
    ASSERT_EQ(port.Open(0), 1);
    ASSERT_EQ(port.Close(), 1);
    bus.ClearLog();
    EXPECT_EQ(port.SendLong(SysEx(6, 2)), 0);
    EXPECT_TRUE(bus.Log().empty());
    bus.Flush();
    EXPECT_TRUE(inbox.Messages().empty());
}

// The link model's time has passed when the send returns, and the bytes
// were the caller's only for the call: freed at once, the device still gets
// them whole.
TEST_F(MidiOutPortTest, SendReturnsOnceTheWholeMessageHasLeft) {
    // At 1,000,000 bytes/s each byte takes 1 us, so the 18,742 bytes of the longest message take
    // 18,742 us. With the 10,000 us of latency that makes the 28,742 us checked below.
    bus.SetLinkModel({1'000'000, std::chrono::milliseconds(10)});
    ASSERT_EQ(port.Open(0), 1);
    bus.ClearLog();
    const Bytes expected = SysEx(kLongestMessage, 3);  // 18.7 ms on the wire, then 10 ms
    auto message = std::make_unique<Bytes>(expected);
    const auto started = Clock::now();
    ASSERT_EQ(port.SendLong(*message), 1);
    EXPECT_GE(Clock::now() - started, std::chrono::microseconds(28'742));
    message.reset();
    // One send for the whole message: it is not split up on its way to the bus.
    EXPECT_EQ(bus.Log(), OpList{Op::outputSend});
    bus.Flush();
    EXPECT_EQ(inbox.Messages(), std::vector<Bytes>{expected});
    ASSERT_EQ(inbox.Threads().size(), 1u);
    // The device's handler runs on another thread than the caller's, which is why the inbox locks.
    EXPECT_NE(inbox.Threads()[0], std::this_thread::get_id());
}

TEST_F(MidiOutPortTest, RefusedSendReturnsZeroAndThePortStillWorks) {
    ASSERT_EQ(port.Open(0), 1);
    bus.Refuse(Op::outputSend);
    // The refusal shows as 0 at once and leaves the connection open, so the send below works
    // without another Open.
    EXPECT_EQ(port.SendLong(SysEx(16, 2)), 0);
    bus.Flush();
    EXPECT_TRUE(inbox.Messages().empty());

    bus.Refuse(Op::outputSend, false);
    EXPECT_EQ(port.SendLong(SysEx(16, 3)), 1);
    bus.Flush();
    EXPECT_EQ(inbox.Messages(), std::vector<Bytes>{SysEx(16, 3)});
}

TEST_F(MidiOutPortTest, SendToAnUnpluggedDeviceFails) {
    ASSERT_EQ(port.Open(0), 1);
    bus.Detach(device);
    EXPECT_EQ(port.SendLong(SysEx(6, 1)), 0);
    // Unplugging does not close the port. It still holds its connection, and Close reports 1 for
    // it.
    EXPECT_EQ(port.Close(), 1);
    // The device that was second is now the first, and reachable.
    ASSERT_EQ(port.Open(0), 1);
    EXPECT_EQ(port.SendLong(SysEx(6, 2)), 1);
    bus.Flush();
    EXPECT_EQ(otherInbox.Messages(), std::vector<Bytes>{SysEx(6, 2)});
}

TEST(SendWaitBoundTest, GrowsWithTheLengthAboveAFloor) {
    EXPECT_EQ(SendWaitBound(0), std::chrono::seconds(5));
    // 4 x 3,906 bytes at 3,125 bytes/s is 4.99968 s, so the floor of 5 s applies. One byte more
    // would give 5.00096 s and pass it.
    EXPECT_EQ(SendWaitBound(3906), std::chrono::seconds(5));  // just under the floor
    // 4 x 4700 bytes at 3,125 bytes/s.
    EXPECT_EQ(SendWaitBound(4700), std::chrono::microseconds(6'016'000));
    // 4 x 18,742 / 3,125 = 23.98976 s.
    EXPECT_EQ(SendWaitBound(18742), std::chrono::microseconds(23'989'760));
}

// Through the divisor, the bound of a long message (24 s) becomes 24 ms.
TEST_F(MidiOutPortTest, SendThatNeverCompletesIsAbandonedAtTheBound) {
    ASSERT_EQ(port.Open(0), 1);
    // Shortens the real wait without changing the formula: 23,989,760 us / 1000 is just under 24
    // ms.
    port.SetTimeLimitDivisor(1000);
    bus.SetSendsNeverComplete(true);
    bus.ClearLog();
    const Bytes message = SysEx(kLongestMessage, 5);
    const auto started = Clock::now();
    EXPECT_EQ(port.SendLong(message), 0);
    // Only a lower limit is checked, because a busy machine may return late but the port must not
    // give up early.
    EXPECT_GE(Clock::now() - started, SendWaitBound(message.size()) / 1000);
    EXPECT_EQ(bus.Log(), OpList{Op::outputSend});
    bus.Flush();
    // The abandoned message must not turn up at the device later, since the caller has been told
    // that it failed.
    EXPECT_TRUE(inbox.Messages().empty());

    bus.SetSendsNeverComplete(false);
    // The same port sends again without being reopened, so running out of time does not cost it
    // the connection.
    EXPECT_EQ(port.SendLong(message), 1);  // the port still works
    bus.Flush();
    EXPECT_EQ(inbox.Messages(), std::vector<Bytes>{message});
}

// Closing from another thread aborts the send under way rather than waiting
// out its bound (5 s here), and the port opens and sends again afterwards.
TEST_F(MidiOutPortTest, ClosingThePortEndsASendInProgressPromptly) {
    ASSERT_EQ(port.Open(0), 1);
    bus.SetSendsNeverComplete(true);
    const auto started = Clock::now();
    // 64 bytes would need about 82 ms by the formula, so the 5 s floor is the bound here.
    auto result = std::async(std::launch::async, [&] { return port.SendLong(SysEx(64, 6)); });
    // Waits until the send has reached the bus. A Close that came earlier would only make SendLong
    // find a closed port, and no send would be interrupted.
    ASSERT_TRUE(Eventually([&] { return bus.Count(Op::outputSend) == 1; }));
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(result.get(), 0);
    // Below the 5 s bound by a clear margin, so passing means that the close ended the send and
    // not the time limit.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));
    EXPECT_EQ(bus.Count(Op::outputAbort), 1);
    EXPECT_EQ(bus.Count(Op::outputClose), 1);

    bus.SetSendsNeverComplete(false);
    ASSERT_EQ(port.Open(0), 1);
    EXPECT_EQ(port.SendLong(SysEx(6, 7)), 1);
    bus.Flush();
    EXPECT_EQ(inbox.Messages(), std::vector<Bytes>{SysEx(6, 7)});
}

TEST_F(MidiOutPortTest, TwoThreadsSendAtOnceEachInItsOwnOrder) {
    ASSERT_EQ(port.Open(0), 1);
    constexpr int kPerThread = 100;
    // Byte 1 is overwritten with the sender's tag, and the rest of the body comes from the
    // message's number. The receiving side can thus tell who sent a message and which one it was.
    auto sender = [&](std::uint8_t tag, std::size_t length) {
        for (int i = 0; i < kPerThread; ++i) {
            Bytes message = SysEx(length, static_cast<std::uint8_t>(i));
            message[1] = tag;
            ASSERT_EQ(port.SendLong(message), 1);
        }
    };
    std::thread worker(sender, 0x11, 4700);
    std::thread dispatcher(sender, 0x22, 7);
    worker.join();
    dispatcher.join();
    bus.Flush();

    // The next number expected from each sender. How the two streams interleave is left open, but
    // within each the numbers must rise by one, with no gap or repeat.
    int next[2] = {0, 0};
    for (const Bytes& received : inbox.Messages()) {
        const int who = received[1] == 0x11 ? 0 : 1;
        Bytes expected = SysEx(who == 0 ? 4700 : 7, static_cast<std::uint8_t>(next[who]++));
        // SysEx knows nothing of the tag, so it is put back before the whole message is compared.
        // Bytes of one sender inside the other's message would show here.
        expected[1] = received[1];
        ASSERT_EQ(received, expected);
    }
    EXPECT_EQ(next[0], kPerThread);
    EXPECT_EQ(next[1], kPerThread);
}

// Open and close while another thread keeps sending: each send either goes
// whole or returns 0, and none uses a closed connection (run under the
// thread and address sanitizers).
TEST_F(MidiOutPortTest, OpenAndCloseWhileAnotherThreadSends) {
    ASSERT_EQ(port.Open(0), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (int i = 0; !stop.load(); ++i) {
            // SendLong returns 1 or 0, so the sum is the number of messages the port says have
            // gone out.
            sent += port.SendLong(SysEx(2 + i % 300, static_cast<std::uint8_t>(i)));
        }
    });
    for (int round = 0; round < 200; ++round) {
        // Only this thread opens and closes the port, so each round finds it open, whatever the
        // sender is doing.
        EXPECT_EQ(port.Close(), 1);
        std::this_thread::yield();
        ASSERT_EQ(port.Open(0), 1);
        std::this_thread::yield();
    }
    stop = true;
    sender.join();
    bus.Flush();
    const std::vector<Bytes> received = inbox.Messages();
    // Equal counts rule out both a send reported as done but lost and one reported as failed but
    // delivered.
    EXPECT_EQ(static_cast<int>(received.size()), sent.load());
    for (const Bytes& message : received) {
        ASSERT_GE(message.size(), 2u);
        // Its second byte tells the seed it was made with.
        const auto seed = static_cast<std::uint8_t>((message[1] - 1) & 0x7F);
        // Byte 1 was made as (seed + 1) & 0x7F, so the seed comes back modulo 128, which is
        // enough: 200 and 72 give the same body. In a two-byte message byte 1 is the closing F7,
        // but with no body any seed fits.
        ASSERT_EQ(message, SysEx(message.size(), seed)) << "cut or mixed";
    }
}

TEST_F(MidiOutPortTest, DeviceNamesAndCount) {
    bus.Attach("in", std::string(31, 'o'), nullptr);
    bus.Attach("in 2", std::string(45, 'p'), nullptr);
    EXPECT_EQ(port.GetDeviceCount(), 4);
    char name[kPortNameSize];
    const auto nameOf = [&](int n) {
        std::fill(std::begin(name), std::end(name), 'x');
        port.GetDeviceName(n, name);
        return std::string(name, strnlen(name, sizeof name));
    };
    EXPECT_EQ(nameOf(1), "KIVU OUT (2)");
    EXPECT_EQ(nameOf(2), std::string(31, 'o'));
    // 45 bytes do not fit, so the name is cut to leave room for the terminator.
    EXPECT_EQ(nameOf(3), std::string(kPortNameSize - 1, 'p'));
    EXPECT_EQ(nameOf(4), "");
    EXPECT_EQ(nameOf(-1), "");
}

TEST_F(MidiOutPortTest, DestructionClosesTheDevice) {
    {
        MidiOutPort owned(bus);
        ASSERT_EQ(owned.Open(1), 1);
    }
    EXPECT_EQ(bus.Count(Op::outputClose), 1);
    // A device takes one opener at a time, so this succeeds only if the destroyed port has really
    // let go of it.
    EXPECT_EQ(port.Open(1), 1) << "free again";
}

}  // namespace
}  // namespace updater::midi
