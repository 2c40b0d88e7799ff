// The input port on the virtual bus.
#include <gtest/gtest.h>

#include <atomic>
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
    void Send(const Bytes& bytes) {
        ASSERT_TRUE(bus.SendToHost(device, bytes));
        bus.Flush();
    }

    VirtualBus bus;
    VirtualBusDeviceSide::DeviceHandle device = bus.Attach("KIVU IN", "KIVU OUT", nullptr);
    MidiInPort port{bus};  // after the bus: destroyed before it
};

TEST_F(MidiInPortTest, OpenStartsInputWithOneBufferAndReopenChangesNothing) {
    ASSERT_EQ(port.Open(), 1);
    EXPECT_EQ(port.IsOpen(), 1);
    EXPECT_EQ(bus.Log(), (OpList{Op::inputOpen, Op::inputReset, Op::inputPrepare,
                                 Op::inputAddBuffer, Op::inputStart}));
    bus.ClearLog();
    EXPECT_EQ(port.Open(), 1);
    EXPECT_TRUE(bus.Log().empty());
}

TEST_F(MidiInPortTest, CloseTearsDownInOrderOnceOnly) {
    port.Close();  // never opened
    EXPECT_TRUE(bus.Log().empty());

    ASSERT_EQ(port.Open(), 1);
    bus.ClearLog();
    port.Close();
    EXPECT_EQ(port.IsOpen(), 0);
    EXPECT_EQ(bus.Log(),
              (OpList{Op::inputStop, Op::inputReset, Op::inputUnprepare, Op::inputClose}));
    bus.ClearLog();
    port.Close();
    EXPECT_TRUE(bus.Log().empty());
}

struct OpenFailure {
    BusOperation refused;
    OpList expected;  // everything the failed Open asks of the platform
};

void PrintTo(const OpenFailure& failure, std::ostream* out) {
    *out << "refused " << failure.refused;
}

class MidiInPortOpenFailureTest : public MidiInPortTest,
                                  public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(MidiInPortOpenFailureTest, ReleasesWhatItAcquiredAndCanOpenLater) {
    bus.Refuse(GetParam().refused);
    EXPECT_EQ(port.Open(), 0);
    EXPECT_EQ(port.IsOpen(), 0);
    EXPECT_EQ(bus.Log(), GetParam().expected);

    bus.Refuse(GetParam().refused, false);
    bus.ClearLog();
    ASSERT_EQ(port.Open(), 1);
    EXPECT_EQ(bus.Count(Op::inputOpen), 2);
    Send(SysEx(6, 1));
    EXPECT_EQ(Drain(port), std::vector<Bytes>{SysEx(6, 1)});
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, MidiInPortOpenFailureTest,
    ::testing::Values(
        OpenFailure{Op::inputOpen, {Op::inputOpen}},
        OpenFailure{Op::inputReset, {Op::inputOpen, Op::inputReset, Op::inputClose}},
        OpenFailure{Op::inputPrepare,
                    {Op::inputOpen, Op::inputReset, Op::inputPrepare, Op::inputClose}},
        OpenFailure{Op::inputAddBuffer,
                    {Op::inputOpen, Op::inputReset, Op::inputPrepare, Op::inputAddBuffer,
                     Op::inputUnprepare, Op::inputClose}},
        // An added buffer has to come back (reset) before it can be unprepared.
        OpenFailure{Op::inputStart,
                    {Op::inputOpen, Op::inputReset, Op::inputPrepare, Op::inputAddBuffer,
                     Op::inputStart, Op::inputReset, Op::inputUnprepare, Op::inputClose}}),
    [](const auto& info) { return std::string(BusOperationName(info.param.refused)); });

struct CloseFailure {
    BusOperation refused;
    OpList closeLog;   // what Close asks of the platform before giving up
    OpList reopenLog;  // what the next Open finishes before it opens again
};

void PrintTo(const CloseFailure& failure, std::ostream* out) {
    *out << "refused " << failure.refused;
}

class MidiInPortCloseFailureTest : public MidiInPortTest,
                                   public ::testing::WithParamInterface<CloseFailure> {};

// The buffer stays allocated while the platform may still write into it;
// the next Open finishes the close first. (Under the address sanitizer a
// buffer freed too early would show as a use after free.)
TEST_P(MidiInPortCloseFailureTest, KeepsTheBufferUntilThePlatformLetsGo) {
    ASSERT_EQ(port.Open(), 1);
    bus.ClearLog();
    bus.Refuse(GetParam().refused);
    port.Close();
    EXPECT_EQ(port.IsOpen(), 0);
    EXPECT_EQ(bus.Log(), GetParam().closeLog);

    bus.Refuse(GetParam().refused, false);
    bus.ClearLog();
    ASSERT_EQ(port.Open(), 1);
    OpList expected = GetParam().reopenLog;
    expected.insert(expected.end(), {Op::inputOpen, Op::inputReset, Op::inputPrepare,
                                     Op::inputAddBuffer, Op::inputStart});
    EXPECT_EQ(bus.Log(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, MidiInPortCloseFailureTest,
    ::testing::Values(
        CloseFailure{Op::inputStop,
                     {Op::inputStop},
                     {Op::inputStop, Op::inputReset, Op::inputUnprepare, Op::inputClose}},
        CloseFailure{Op::inputReset,
                     {Op::inputStop, Op::inputReset},
                     {Op::inputReset, Op::inputUnprepare, Op::inputClose}},
        CloseFailure{Op::inputUnprepare,
                     {Op::inputStop, Op::inputReset, Op::inputUnprepare},
                     {Op::inputUnprepare, Op::inputClose}},
        CloseFailure{Op::inputClose,
                     {Op::inputStop, Op::inputReset, Op::inputUnprepare, Op::inputClose},
                     {Op::inputClose}}),
    [](const auto& info) { return std::string(BusOperationName(info.param.refused)); });

TEST_F(MidiInPortTest, CallbackDoesNotHandTheBufferBackOnceClosingHasBegun) {
    ASSERT_EQ(port.Open(), 1);
    bus.Refuse(Op::inputStop);  // input keeps running into the port's buffer
    port.Close();
    const int addsBefore = bus.Count(Op::inputAddBuffer);

    Send(SysEx(10, 4));
    EXPECT_EQ(Drain(port), std::vector<Bytes>{SysEx(10, 4)});
    EXPECT_EQ(bus.Count(Op::inputAddBuffer), addsBefore);
    Send(SysEx(10, 5));  // no buffer left with the platform: lost
    EXPECT_TRUE(Drain(port).empty());
    EXPECT_EQ(bus.DroppedToHost(), 1);
    bus.Refuse(Op::inputStop, false);
}

TEST_F(MidiInPortTest, MessagesComeOutInDeliveryOrder) {
    EXPECT_FALSE(port.Front().has_value());
    port.PopFront();  // empty: nothing happens
    ASSERT_EQ(port.Open(), 1);
    const std::vector<Bytes> sent = {SysEx(6, 1), SysEx(300, 2), SysEx(15, 3)};
    for (const Bytes& message : sent) ASSERT_TRUE(bus.SendToHost(device, message));
    bus.Flush();
    EXPECT_EQ(Drain(port), sent);
    EXPECT_FALSE(port.Front().has_value());
}

struct EmptyDelivery {
    const char* name;
    std::uint32_t bytesRecorded;
    bool done;
    bool handedBack;  // whether the port gives the buffer back to the platform
};

void PrintTo(const EmptyDelivery& delivery, std::ostream* out) {
    *out << delivery.name;
}

class MidiInPortEmptyDeliveryTest : public MidiInPortTest,
                                    public ::testing::WithParamInterface<EmptyDelivery> {};

TEST_P(MidiInPortEmptyDeliveryTest, AddsNoEntry) {
    ASSERT_EQ(port.Open(), 1);
    const int adds = bus.Count(Op::inputAddBuffer);
    ASSERT_TRUE(bus.ReturnInputBuffer(0, GetParam().bytesRecorded, GetParam().done));
    EXPECT_FALSE(port.Front().has_value());
    EXPECT_EQ(bus.Count(Op::inputAddBuffer), adds + (GetParam().handedBack ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, MidiInPortEmptyDeliveryTest,
                         ::testing::Values(EmptyDelivery{"NothingRecorded", 0, true, true},
                                           // Still the platform's: the port leaves it alone.
                                           EmptyDelivery{"DoneFlagClear", 12, false, false},
                                           // A count beyond the buffer is not believed.
                                           EmptyDelivery{"MoreThanTheBufferHolds", 8193, true,
                                                         true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MidiInPortTest, ShortMessagesAndOtherNoticesAreNotKept) {
    ASSERT_EQ(port.Open(), 1);
    Send(Bytes{0x90, 0x40, 0x7F});
    for (MidiInEvent event : {MidiInEvent::opened, MidiInEvent::closed, MidiInEvent::error,
                              MidiInEvent::longError, MidiInEvent::shortData}) {
        ASSERT_TRUE(bus.InjectInputEvent(0, event, 0x7F40F0, 0));
    }
    EXPECT_FALSE(port.Front().has_value());
    Send(SysEx(6, 9));
    EXPECT_EQ(Drain(port), std::vector<Bytes>{SysEx(6, 9)});
}

TEST_F(MidiInPortTest, DeviceNamesAndCount) {
    const std::string longest(31, 'n');
    bus.Attach(longest, "out", nullptr);
    EXPECT_EQ(port.GetDeviceCount(), 2);

    char name[40];
    std::fill(std::begin(name), std::end(name), 'x');
    port.GetDeviceName(1, name);
    EXPECT_EQ(std::string(name), longest);
    port.GetDeviceName(0, name);
    EXPECT_STREQ(name, "KIVU IN");
    port.GetDeviceName(2, name);
    EXPECT_STREQ(name, "");
    port.GetDeviceName(-1, name);
    EXPECT_STREQ(name, "");
}

TEST_F(MidiInPortTest, DestroyingThePortClosesItAndFreesQueuedEntries) {
    auto owned = std::make_unique<MidiInPort>(bus);
    ASSERT_EQ(owned->Open(), 1);
    for (std::uint8_t seed = 0; seed < 3; ++seed)
        ASSERT_TRUE(bus.SendToHost(device, SysEx(50, seed)));
    bus.Flush();
    ASSERT_TRUE(owned->Front().has_value());
    owned.reset();  // the leak checker of the address-sanitizer build sees the entries freed
    EXPECT_EQ(bus.Count(Op::inputClose), 1);
}

class CountingListener : public MessageQueuedListener {
  public:
    void OnMessageQueued() override {
        if (std::this_thread::get_id() == caller) onCaller = true;
        ++calls;
    }
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> calls{0};
    std::atomic<bool> onCaller{false};
};

TEST_F(MidiInPortTest, ListenerHearsOfEachQueuedMessageOnThePlatformThread) {
    CountingListener listener;
    port.SetMessageQueuedListener(&listener);
    ASSERT_EQ(port.Open(), 1);
    Send(SysEx(6, 1));
    Send(SysEx(9000, 2));  // two pieces, one entry
    EXPECT_EQ(listener.calls.load(), 2);
    EXPECT_FALSE(listener.onCaller.load());

    port.SetMessageQueuedListener(nullptr);
    Send(SysEx(6, 3));
    EXPECT_EQ(listener.calls.load(), 2);
    EXPECT_EQ(Drain(port).size(), 3u);
}

// Open and close while the device keeps sending: the callback and the close
// meet at every point (run under the thread and address sanitizers). Each
// message fits one buffer, so every entry is a whole message.
TEST_F(MidiInPortTest, OpenAndCloseWhileMessagesStream) {
    auto lengthOf = [](int seed) { return static_cast<std::size_t>(1 + (seed % 200) * 40); };
    std::atomic<bool> stop{false};
    std::thread deviceThread([&] {
        for (int seed = 0; !stop.load(); ++seed) {
            bus.SendToHost(device, SysEx(lengthOf(seed), static_cast<std::uint8_t>(seed % 200)));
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
    for (const Bytes& entry : Drain(port)) {
        const int seed = static_cast<int>((entry.size() - 1) / 40);
        ASSERT_EQ(entry, SysEx(lengthOf(seed), static_cast<std::uint8_t>(seed)));
    }
    EXPECT_EQ(bus.Count(Op::inputOpen), 200);
    EXPECT_EQ(bus.Count(Op::inputClose), 200);
}

}  // namespace
}  // namespace updater::midi
