// Device messages longer than the input port's buffer, end to end: from the
// emulated device over the virtual bus, through the input port, to the
// dispatcher's read-back rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "UpdateHarness.h"
#include "emulator/DeviceMessages.h"
#include "protocol/HostMessages.h"
#include "protocol/Pack7in8.h"

namespace updater::testing {
namespace {

using namespace std::chrono_literals;
using midi::MidiInPort;

// Head (11 bytes), packed data, CRC (5 septets) and end byte.
constexpr std::size_t ReadBackLength(std::size_t data) {
    return 11 + PackedLength(data) + 5 + 1;
}

// The port keeps every message of the protocol whole: the longest is a
// write block, and the device's longest, a read-back, is shorter still.
static_assert(MidiInPort::kLongestMessage == WriteBlockLength(maxWriteBlockData));
static_assert(ReadBackLength(maxWriteBlockData) <= MidiInPort::kLongestMessage);

// The sizes around an 8,192-byte input buffer's fillings, where a platform
// that hands a long message over in pieces must join them.
constexpr std::size_t kBuffer = 8192;
constexpr std::uint8_t kDeviceByte = 0x2C;

struct LongCase {
    std::size_t dataLength;   // read-back data bytes
    std::size_t wholeLength;  // the message, padded after its CRC to this length
    bool stored;
};

void PrintTo(const LongCase& c, std::ostream* out) {
    *out << c.dataLength << " data bytes in " << c.wholeLength << " bytes, "
         << (c.stored ? "stored" : "dropped");
}

// A read-back of `data` bytes as it comes naturally.
LongCase Natural(std::size_t data, bool stored = true) {
    return {data, ReadBackLength(data), stored};
}

// A message of exactly `whole` bytes: as much read-back data as fits, then
// padding between the CRC and the end byte, which the rule does not read.
LongCase Whole(std::size_t whole, bool stored) {
    std::size_t data = std::min<std::size_t>(whole, maxWriteBlockData);
    while (ReadBackLength(data) > whole) --data;
    return {data, whole, stored};
}

Bytes Data(std::size_t n) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
    return data;
}

Bytes Message(const LongCase& c, const Bytes& data) {
    Bytes message = emulator::BuildReadBackData(kDeviceByte, data).value();
    message.insert(message.end() - 1, c.wholeLength - message.size(), 0x00);
    return message;
}

class LongDeviceMessageTest : public ::testing::TestWithParam<LongCase> {
  protected:
    static HarnessOptions Options() {
        HarnessOptions options;
        options.replyPath = ReplyPath::tick;
        return options;
    }
    void SetUp() override {
        harness.timer.Stop();  // ticks by hand: the area is read on this thread
    }
    // What the bus delivered, decoded on one tick.
    void Deliver(const Bytes& message) {
        ASSERT_TRUE(harness.device.SendRaw(message));
        harness.bus.Flush();
        harness.dispatcher.DispatchReplies();
    }

    UpdateHarness harness{Options()};
    UpdateContext& context = harness.context;
    ReadBackStore& readBack = harness.storage.readBack;
};

TEST_P(LongDeviceMessageTest, IsStoredWholeOrDroppedWithoutASignal) {
    const LongCase c = GetParam();
    const Bytes data = Data(c.dataLength);
    const Bytes message = Message(c, data);
    ASSERT_EQ(message.size(), c.wholeLength);
    const std::size_t before = readBack.total;
    context.replyStatus = 77;

    context.replyEvent.Expect(replyKind::readBack);
    Deliver(message);
    if (c.stored) {
        EXPECT_EQ(context.replyEvent.Wait(0ms), WaitResult::reply);
        EXPECT_EQ(context.replyStatus.load(), 0);
        ASSERT_EQ(readBack.total, before + c.dataLength);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), readBack.area.begin() + before));
        EXPECT_EQ(harness.midiIn.DroppedMessages(), 0u);
    } else {
        EXPECT_EQ(context.replyEvent.Wait(0ms), WaitResult::timeOut);
        EXPECT_EQ(context.replyStatus.load(), 77);
        EXPECT_EQ(readBack.total, before);
        EXPECT_EQ(harness.midiIn.DroppedMessages(), 1u);
    }
    EXPECT_FALSE(harness.midiIn.Front().has_value());

    // The next message is read as itself: no piece of the long one is left
    // over to be taken for a message, or glued to it.
    context.replyEvent.Expect(replyKind::status);
    Deliver(emulator::BuildDeviceStatus(kDeviceByte, 5));
    EXPECT_EQ(context.replyEvent.Wait(0ms), WaitResult::reply);
    EXPECT_EQ(context.replyStatus.load(), 5);
}

INSTANTIATE_TEST_SUITE_P(AroundTheInputBuffer, LongDeviceMessageTest,
                         ::testing::Values(Natural(7000), Natural(7200), Natural(maxWriteBlockData),
                                           Whole(kBuffer - 1, true), Whole(kBuffer, true),
                                           Whole(kBuffer + 1, true), Whole(kBuffer + 2, true),
                                           Whole(2 * kBuffer, true), Whole(2 * kBuffer + 1, true),
                                           Whole(MidiInPort::kLongestMessage, true),
                                           Whole(MidiInPort::kLongestMessage + 1, false),
                                           Whole(3 * kBuffer + 1, false)),
                         [](const auto& info) {
                             const LongCase& c = info.param;
                             return std::to_string(c.wholeLength) + "BytesWith" +
                                    std::to_string(c.dataLength) + "DataBytes" +
                                    (c.stored ? "Stored" : "Dropped");
                         });

}  // namespace
}  // namespace updater::testing
