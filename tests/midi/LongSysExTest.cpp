// Messages longer than the input port's one buffer: the platform hands them
// over in buffer-sized pieces, which the port joins into one entry, up to
// the longest message of the device protocol.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "MidiTestSupport.h"
#include "midi/MidiInPort.h"

namespace updater::midi {
namespace {

using namespace test;
using Op = BusOperation;

constexpr std::size_t kBuffer = MidiInPort::kSysExBufferSize;
constexpr std::size_t kLongest = MidiInPort::kLongestMessage;

// `length` bytes that open a message and do not end it: the platform hands
// them over as one full buffer, like the first piece of a longer message.
Bytes Unfinished(std::size_t length, std::uint8_t seed) {
    Bytes bytes = SysEx(length, seed);
    bytes.back() = 0x11;
    return bytes;
}

// Data bytes only, so that they go on whatever came before them.
Bytes Continuation(std::size_t length, std::uint8_t seed, bool ends) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((seed + i) & 0x7F);
    if (ends) bytes.back() = 0xF7;
    return bytes;
}

Bytes Joined(const Bytes& first, const Bytes& second) {
    Bytes joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    return joined;
}

class LongSysExTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(port.Open(), 1); }
    void Send(const Bytes& bytes) {
        ASSERT_TRUE(bus.SendToHost(device, bytes));
        bus.Flush();
    }

    VirtualBus bus;
    VirtualBusDeviceSide::DeviceHandle device = bus.Attach("KIVU IN", "KIVU OUT", nullptr);
    MidiInPort port{bus};
};

struct SizeCase {
    std::size_t length;  // of the whole message, F0 to F7
    bool kept;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.length << " bytes, " << (c.kept ? "kept" : "dropped");
}

class LongSysExSizeTest : public LongSysExTest, public ::testing::WithParamInterface<SizeCase> {};

// Each message is followed by a short one, which must arrive on its own,
// whatever became of the long one.
TEST_P(LongSysExSizeTest, ArrivesAsOneEntryOrNotAtAll) {
    const Bytes message = SysEx(GetParam().length, 3);
    const Bytes next = SysEx(7, 4);
    const int addsBefore = bus.Count(Op::inputAddBuffer);
    Send(message);
    Send(next);

    const std::vector<Bytes> expected =
        GetParam().kept ? std::vector<Bytes>{message, next} : std::vector<Bytes>{next};
    const std::vector<Bytes> entries = Drain(port);
    ASSERT_EQ(entries.size(), expected.size());
    EXPECT_TRUE(entries == expected) << "entry lengths " << entries.front().size();
    EXPECT_EQ(port.DroppedMessages(), GetParam().kept ? 0u : 1u);
    // The buffer went back after every piece.
    const int pieces = static_cast<int>((message.size() + kBuffer - 1) / kBuffer);
    EXPECT_EQ(bus.Count(Op::inputAddBuffer), addsBefore + pieces + 1);
}

INSTANTIATE_TEST_SUITE_P(
    AroundTheBuffer, LongSysExSizeTest,
    ::testing::Values(SizeCase{kBuffer - 1, true}, SizeCase{kBuffer, true},
                      SizeCase{kBuffer + 1, true}, SizeCase{kBuffer + 2, true},
                      SizeCase{2 * kBuffer, true}, SizeCase{2 * kBuffer + 1, true},
                      SizeCase{kLongest, true}, SizeCase{kLongest + 1, false},
                      SizeCase{3 * kBuffer, false}, SizeCase{5 * kBuffer + 100, false}),
    [](const auto& info) {
        return std::to_string(info.param.length) + (info.param.kept ? "Kept" : "Dropped");
    });

struct FollowerCase {
    const char* name;
    Bytes follower;             // what comes after an unfinished full buffer
    std::vector<Bytes> queued;  // the entries then queued
    unsigned dropped;
};

void PrintTo(const FollowerCase& c, std::ostream* out) {
    *out << c.name;
}

const Bytes kUnfinished = Unfinished(kBuffer, 5);

class LongSysExFollowerTest : public LongSysExTest,
                              public ::testing::WithParamInterface<FollowerCase> {};

TEST_P(LongSysExFollowerTest, IsJoinedOnlyWhenItContinuesTheMessage) {
    Send(kUnfinished);
    EXPECT_FALSE(port.Front().has_value());  // held until the message ends
    Send(GetParam().follower);
    EXPECT_EQ(Drain(port), GetParam().queued);
    EXPECT_EQ(port.DroppedMessages(), GetParam().dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongSysExFollowerTest,
    ::testing::Values(FollowerCase{"DataBytesEndingTheMessage",
                                   Continuation(50, 6, true),
                                   {Joined(kUnfinished, Continuation(50, 6, true))},
                                   0},
                      // A piece that leaves the buffer part empty ends the message too.
                      FollowerCase{"DataBytesWithoutTheEndByte",
                                   Continuation(50, 6, false),
                                   {Joined(kUnfinished, Continuation(50, 6, false))},
                                   0},
                      // Not glued on: the message it cut off is lost, the new one kept.
                      FollowerCase{"ANewSysEx", SysEx(100, 7), {SysEx(100, 7)}, 1},
                      FollowerCase{"AnotherStatusByte",
                                   {0x90, 0x40, 0x7F, 0x41, 0x7F},
                                   {{0x90, 0x40, 0x7F, 0x41, 0x7F}},
                                   1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LongSysExTest, ANewSysExEndsTheDiscardingOfATooLongOne) {
    Send(kUnfinished);
    Send(Continuation(kBuffer, 8, false));
    Send(Continuation(kBuffer, 9, false));  // past the longest: dropped from here on
    Send(Continuation(100, 10, true));      // its end, not a message of its own
    Send(Unfinished(kBuffer, 11));
    Send(Continuation(kBuffer, 12, false));
    Send(Continuation(kBuffer, 13, false));
    Send(SysEx(30, 14));  // cuts the second off while it is being discarded
    EXPECT_EQ(Drain(port), std::vector<Bytes>{SysEx(30, 14)});
    EXPECT_EQ(port.DroppedMessages(), 2u);
}

TEST_F(LongSysExTest, AMessageHalfJoinedAtCloseIsNotContinuedAfterReopening) {
    Send(kUnfinished);
    port.Close();
    ASSERT_EQ(port.Open(), 1);
    const Bytes tail = Continuation(50, 6, true);
    Send(tail);
    EXPECT_EQ(Drain(port), std::vector<Bytes>{tail});  // as delivered, on its own
    EXPECT_EQ(port.DroppedMessages(), 1u);
}

// Pieces that do not start a message are passed on as delivered, as before:
// only a full buffer opening with F0 waits for more.
TEST_F(LongSysExTest, AFullBufferThatStartsNoMessageIsPassedOn) {
    const Bytes data = Continuation(kBuffer, 15, false);
    Send(data);
    EXPECT_EQ(Drain(port), std::vector<Bytes>{data});
    EXPECT_EQ(port.DroppedMessages(), 0u);
}

}  // namespace
}  // namespace updater::midi
