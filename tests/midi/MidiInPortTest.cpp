// The input port on the virtual bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "MidiTestSupport.h"
#include "midi/MidiInPort.h"

namespace updater::midi {
namespace {

using namespace test;
using Op = BusOperation;
using OpList = std::vector<BusOperation>;

class MidiInPortTest : public ::testing::Test {
  protected:
    // Flushes before returning, so a test can look at the port's queue straight away. A failed
    // assertion here ends only this helper, not the test that called it.
    void Send(const Bytes& bytes) {
        ASSERT_TRUE(bus.SendToHost(device, bytes));
        bus.Flush();
    }

    VirtualBus bus;
    VirtualBusDeviceSide::DeviceHandle device = bus.Attach("KIVU IN", "KIVU OUT", nullptr);
    MidiInPort port{bus};  // after the bus: destroyed before it
};

TEST_F(MidiInPortTest, OpenOnAnOpenPortReturnsOneAndReopensNothing) {
    EXPECT_EQ(port.IsOpen(), 0);
    ASSERT_EQ(port.Open(), 1);
    EXPECT_EQ(port.IsOpen(), 1);
    EXPECT_EQ(port.Open(), 1);
    // Two calls to Open, one operation on the bus: the second call is answered by the port itself.
    EXPECT_EQ(bus.Log(), OpList{Op::inputOpen});
    // Still the one input: a message arrives once.
    Send(SysEx(6, 1));
    EXPECT_EQ(Drain(port), std::vector<Bytes>{SysEx(6, 1)});
}

TEST_F(MidiInPortTest, CloseClosesOnceAndStopsDelivery) {
    port.Close();  // never opened
    EXPECT_TRUE(bus.Log().empty());

    ASSERT_EQ(port.Open(), 1);
    Send(SysEx(6, 1));
    port.Close();
    port.Close();
    EXPECT_EQ(port.IsOpen(), 0);
    EXPECT_EQ(bus.Log(), (OpList{Op::inputOpen, Op::inputClose}));

    Send(SysEx(6, 2));  // finds no open input
    // The bus still accepts the bytes, so the assertion inside Send holds. The loss shows in the
    // bus's own counter and not in the port's DroppedMessages.
    EXPECT_EQ(bus.DroppedToHost(), 1);
    // What was queued before the close stays queued.
    EXPECT_EQ(Drain(port), std::vector<Bytes>{SysEx(6, 1)});
}

// One way for Open to fail, with its remedy. Both functions get the bus, the port under test and a
// second port, and use only what their case needs, so that all cases fit one table.
struct OpenFailure {
    // Also becomes part of the test's name through the generator below, so it must be unique and
    // hold only letters, digits or underscores.
    const char* name;
    // Makes the next Open fail; `undo` makes it succeed again.
    std::function<void(VirtualBus&, MidiInPort& port, MidiInPort& other)> cause;
    // Has to take back all that `cause` did, because the test then expects the same port to open
    // and receive.
    std::function<void(VirtualBus&, MidiInPort& port, MidiInPort& other)> undo;
};

// Without this, GoogleTest would show a failing parameter as raw bytes.
void PrintTo(const OpenFailure& failure, std::ostream* out) {
    *out << failure.name;
}

// The base fixture already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class MidiInPortOpenFailureTest : public MidiInPortTest,
                                  public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(MidiInPortOpenFailureTest, LeavesThePortClosedAndItCanOpenLater) {
    MidiInPort other(bus);
    GetParam().cause(bus, port, other);
    EXPECT_EQ(port.Open(), 0);
    EXPECT_EQ(port.IsOpen(), 0);
    port.Close();  // nothing to close
    // Holds in the HeldByAnotherPort case too, since the other port is not closed until `undo`
    // runs.
    EXPECT_EQ(bus.Count(Op::inputClose), 0);

    GetParam().undo(bus, port, other);
    ASSERT_EQ(port.Open(), 1);
    Send(SysEx(6, 1));
    EXPECT_EQ(Drain(port), std::vector<Bytes>{SysEx(6, 1)});
}

// Undo for both cases that set a bad index. The fixture attaches a single device, so 0 is the only
// valid index and 1 is already past the end.
void FirstDevice(VirtualBus&, MidiInPort& port, MidiInPort&) {
    port.deviceId = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MidiInPortOpenFailureTest,
    ::testing::Values(
        OpenFailure{
            "Refused", [](VirtualBus& bus, MidiInPort&, MidiInPort&) { bus.Refuse(Op::inputOpen); },
            [](VirtualBus& bus, MidiInPort&, MidiInPort&) { bus.Refuse(Op::inputOpen, false); }},
        OpenFailure{"NoSuchDevice",
                    [](VirtualBus&, MidiInPort& port, MidiInPort&) { port.deviceId = 1; },
                    FirstDevice},
        OpenFailure{"NegativeIndex",
                    [](VirtualBus&, MidiInPort& port, MidiInPort&) { port.deviceId = -1; },
                    FirstDevice},
        // One opener per port: the other port has it until it closes.
        OpenFailure{"HeldByAnotherPort",
                    [](VirtualBus&, MidiInPort&, MidiInPort& other) { ASSERT_EQ(other.Open(), 1); },
                    [](VirtualBus&, MidiInPort&, MidiInPort& other) { other.Close(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MidiInPortTest, MessagesComeOutInDeliveryOrder) {
    EXPECT_FALSE(port.Front().has_value());
    port.PopFront();  // empty: nothing happens
    ASSERT_EQ(port.Open(), 1);
    // The lengths run from the shortest frame, F0 F7 with no body, to the longest the port keeps,
    // and each has its own seed, so a swapped, joined or cut entry would differ from what was
    // sent.
    const std::vector<Bytes> sent = {SysEx(6, 1), SysEx(MidiInPort::kLongestMessage, 2),
                                     SysEx(2, 3), SysEx(15, 4)};
    // Sent without a flush in between, so several messages may be under way at once.
    for (const Bytes& message : sent) ASSERT_TRUE(bus.SendToHost(device, message));
    bus.Flush();
    EXPECT_EQ(Drain(port), sent);
    EXPECT_FALSE(port.Front().has_value());
    EXPECT_EQ(port.DroppedMessages(), 0u);
}

TEST_F(MidiInPortTest, ShortMessagesAndStrayBytesAreNotKept) {
    ASSERT_EQ(port.Open(), 1);
    // Three kinds of input that start no SysEx: a complete channel message, single-byte real-time
    // messages, and an end byte with data after it but no F0 before it. None of them counts as a
    // dropped message.
    Send(Bytes{0x90, 0x40, 0x7F});
    Send(Bytes{0xF8, 0xFE});
    Send(Bytes{0xF7, 0x01, 0x02});
    EXPECT_FALSE(port.Front().has_value());
    EXPECT_EQ(port.DroppedMessages(), 0u);
    // A whole message afterwards shows that the stray bytes left nothing behind to be joined to
    // its front.
    Send(SysEx(6, 9));
    EXPECT_EQ(Drain(port), std::vector<Bytes>{SysEx(6, 9)});
}

// A message interrupted by another status byte is counted, not queued.
TEST_F(MidiInPortTest, InterruptedMessageIsCountedAsDropped) {
    ASSERT_EQ(port.Open(), 1);
    Send(Bytes{0xF0, 0x01, 0x02, 0x90, 0x40, 0x7F, 0xF7});
    EXPECT_FALSE(port.Front().has_value());
    // The 0x90 ends the message begun by F0, which is the one drop. The closing F7 then has no
    // start to belong to and is not counted again.
    EXPECT_EQ(port.DroppedMessages(), 1u);
}

// A close ends the stream: a message whose start came before it is not
// continued by what comes after reopening.
TEST_F(MidiInPortTest, HalfMessageAtCloseIsNotContinuedAfterReopening) {
    ASSERT_EQ(port.Open(), 1);
    Send(Bytes{0xF0, 0x01, 0x02, 0x03});
    port.Close();
    EXPECT_EQ(port.DroppedMessages(), 1u);  // cut off by the close
    ASSERT_EQ(port.Open(), 1);
    // Had the first half survived the close, these bytes would complete it as F0 01 02 03 04 05 F7
    // and queue a message that spans two connections.
    Send(Bytes{0x04, 0x05, 0xF7});
    Send(SysEx(6, 9));
    EXPECT_EQ(Drain(port), std::vector<Bytes>{SysEx(6, 9)});
    // Still one: the tail that arrived after reopening is stray bytes, not a second lost message.
    EXPECT_EQ(port.DroppedMessages(), 1u);
}

TEST_F(MidiInPortTest, DeviceNamesAndCount) {
    const std::string longest(31, 'n');
    // The generic Japanese USB audio name: 32 bytes in UTF-8.
    const std::string japanese = "USB \u30AA\u30FC\u30C7\u30A3\u30AA \u30C7\u30D0\u30A4\u30B9";
    // 4 bytes for "USB ", five characters of 3 bytes, a space, then four more of 3 bytes: 4 + 15 +
    // 1 + 12 = 32. This also catches a build whose string literals are not UTF-8.
    ASSERT_EQ(japanese.size(), 32u);
    const std::string tooLong = std::string(30, 'a') + std::string(15, 'b');
    bus.Attach(longest, "out", nullptr);
    bus.Attach(japanese, "out 2", nullptr);
    bus.Attach(tooLong, "out 3", nullptr);
    EXPECT_EQ(port.GetDeviceCount(), 4);

    char name[kPortNameSize];
    const auto nameOf = [&](int n) {
        // The filler wipes the previous answer, so an empty result for a bad index means that the
        // port wrote a terminator itself. strnlen keeps the read inside the array if no terminator
        // was written.
        std::fill(std::begin(name), std::end(name), 'x');
        port.GetDeviceName(n, name);
        return std::string(name, strnlen(name, sizeof name));
    };
    EXPECT_EQ(nameOf(0), "KIVU IN");
    EXPECT_EQ(nameOf(1), longest);
    EXPECT_EQ(nameOf(2), japanese);
    EXPECT_EQ(nameOf(3), tooLong.substr(0, kPortNameSize - 1));
    // The array still holds the answer for index 3, the name that had to be cut.
    EXPECT_EQ(name[kPortNameSize - 1], '\0');
    EXPECT_EQ(nameOf(4), "");
    EXPECT_EQ(nameOf(-1), "");

    bus.Detach(device);
    EXPECT_EQ(port.GetDeviceCount(), 3);
    // Indexes are positions in the current list: with the first device gone, the one that was at 1
    // is now at 0.
    EXPECT_EQ(nameOf(0), longest);
}

TEST_F(MidiInPortTest, DestroyingThePortClosesItAndFreesQueuedEntries) {
    // The fixture's own port stays closed in this test, so this one can take the device's only
    // input.
    auto owned = std::make_unique<MidiInPort>(bus);
    ASSERT_EQ(owned->Open(), 1);
    for (std::uint8_t seed = 0; seed < 3; ++seed)
        ASSERT_TRUE(bus.SendToHost(device, SysEx(50, seed)));
    bus.Flush();
    ASSERT_TRUE(owned->Front().has_value());
    owned.reset();  // the leak checker of the address-sanitizer build sees the entries freed
    EXPECT_EQ(bus.Count(Op::inputClose), 1);
}

// Notes how often it is called and whether that was ever on the thread that created it. The
// counters are atomic because the bus's thread writes them while the test's thread reads.
class CountingListener : public MessageQueuedListener {
  public:
    void OnMessageQueued() override {
        if (std::this_thread::get_id() == caller) onCaller = true;
        ++calls;
    }
    // Taken at construction, so the listener must be created on the thread that sends.
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> calls{0};
    std::atomic<bool> onCaller{false};
};

TEST_F(MidiInPortTest, ListenerHearsOfEachQueuedMessageOnTheBusThread) {
    CountingListener listener;
    port.SetMessageQueuedListener(&listener);
    ASSERT_EQ(port.Open(), 1);
    Send(SysEx(6, 1));
    Send(SysEx(MidiInPort::kLongestMessage, 2));
    Send(SysEx(MidiInPort::kLongestMessage + 1, 3));  // dropped: nothing to hear of
    EXPECT_EQ(listener.calls.load(), 2);
    EXPECT_FALSE(listener.onCaller.load());

    port.SetMessageQueuedListener(nullptr);
    Send(SysEx(6, 4));
    EXPECT_EQ(listener.calls.load(), 2);
    // The two announced messages and the one sent after the listener was removed. Removing it
    // stops the notices, not the queueing.
    EXPECT_EQ(Drain(port).size(), 3u);
}

// Open and close while the device keeps sending: deliveries and the close
// meet at every point (run under the thread and address sanitizers). Every
// entry is a whole message, as sent.
TEST_F(MidiInPortTest, OpenAndCloseWhileMessagesStream) {
    // The length tells the seed, so each entry can be checked without knowing which ones got
    // through. Seed 7 gives 2 + 7 * 40 = 282 bytes, and (282 - 2) / 40 gives 7 back. Lengths run
    // from 2 to 7,962 bytes and repeat after 200 seeds.
    auto lengthOf = [](int seed) { return static_cast<std::size_t>(2 + (seed % 200) * 40); };
    std::atomic<bool> stop{false};
    std::thread deviceThread([&] {
        for (int seed = 0; !stop.load(); ++seed) {
            bus.SendToHost(device, SysEx(lengthOf(seed), static_cast<std::uint8_t>(seed % 200)));
            // Lets the bus catch up after every 32 messages, so the backlog cannot grow without
            // limit.
            if (seed % 32 == 31) bus.Flush();
        }
    });
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(port.Open(), 1);
        std::this_thread::yield();
        port.Close();
    }
    stop = true;
    deviceThread.join();
    bus.Flush();
    // Drained only after the sender has been joined and the bus flushed, so nothing is still
    // arriving.
    for (const Bytes& entry : Drain(port)) {
        ASSERT_GE(entry.size(), 2u);
        const int seed = static_cast<int>((entry.size() - 2) / 40);
        ASSERT_EQ(entry, SysEx(lengthOf(seed), static_cast<std::uint8_t>(seed)));
    }
    EXPECT_EQ(bus.Count(Op::inputOpen), 200);
    EXPECT_EQ(bus.Count(Op::inputClose), 200);
    // Each message is sent whole, so a close falls before or after it and never leaves half of it
    // in the port. Those that found the port closed are not the port's to count.
    EXPECT_EQ(port.DroppedMessages(), 0u);
}

}  // namespace
}  // namespace updater::midi
