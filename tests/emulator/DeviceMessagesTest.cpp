/*
 * Checks the device's message builders against literal byte sequences, then checks the read-back
 * message by taking it apart. The fixed messages are compared whole. The read-back message carries
 * a length, packed data and a CRC, so it gets one literal example and a round trip through the
 * septet, packing and CRC functions at the ends of its length range.
 */
#include <gtest/gtest.h>

#include "emulator/DeviceMessages.h"
#include "protocol/DeviceConstants.h"

namespace updater::emulator {
namespace {

constexpr std::uint8_t m = makerId;

TEST(DeviceMessages, FixedMessagesByteForByte) {
    const std::uint8_t payload[] = {0x11, 0x7F};
    const struct {
        const char* name;
        Bytes actual;
        Bytes expected;
    } cases[] = {
        {"IdentityReply",
         BuildIdentityReply(0x03, {0x2C, 0x01, 0x0F, 0x00}, {0x01, 0x02, 0x03, 0x04}),
         {0xF0, 0x7E, 0x03, 0x06, 0x02, m, 0x2C, 0x01, 0x0F, 0x00, 0x01, 0x02, 0x03, 0x04, 0xF7}},
        {"DeviceStatus", BuildDeviceStatus(0x2C, 101), {0xF0, m, 0x00, 0x2C, 0x00, 101, 0xF7}},
        {"QueryDeviceInfo reply",
         BuildDeviceInfoReply(0x2C, {0x41, 0x42, 0x43, 0x44}, 0x09),
         {0xF0, m, 0x00, 0x2C, 0x64, 0x45, 0x41, 0x42, 0x43, 0x44, 0x09, 0xF7}},
        {"IdentityRequest", BuildDeviceIdentityRequest(0x7F), {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}},
        {"maker command",
         BuildMakerCommand(0x2C, 0x05, payload),
         {0xF0, m, 0x00, 0x2C, 0x05, 0x11, 0x7F, 0xF7}},
        {"maker command, no payload",
         BuildMakerCommand(0x2C, 0x03, {}),
         {0xF0, m, 0x00, 0x2C, 0x03, 0xF7}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

// The bytes up to index 8 are fixed here, the length sits at 9 and 10 and the packed data starts
// at 11. The CRC septets run low first, from 0x21 for the lowest seven bits to 0x0D for the top
// four.
TEST(DeviceMessages, ReadBackDataLayout) {
    const Bytes data = {0x80, 0x01, 0xFF};
    const auto message = BuildReadBackData(0x2C, data);
    ASSERT_TRUE(message);
    // Length 3, the data packed, then the CRC 0xD592E3A1 as five septets.
    const Bytes expected = {0xF0, m,    0x00, 0x2C, 0x60, 0x04, 0x30, 0x00, 0x00, 0x03, 0x00,
                            0x50, 0x00, 0x01, 0x7F, 0x21, 0x47, 0x4B, 0x2C, 0x0D, 0xF7};
    EXPECT_EQ(*message, expected);
}

TEST(DeviceMessages, ReadBackDataRoundTripsAtTheLengthLimits) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{4096}, std::size_t{16383}}) {
        SCOPED_TRACE(n);
        Bytes data(n);
        // Multiplying by 37 and keeping the low byte gives values with and without the top bit, so
        // the group headers vary too.
        for (std::size_t i = 0; i < n; ++i) {
            data[i] = static_cast<std::uint8_t>(i * 37);
        }
        const auto message = BuildReadBackData(0x2C, data);
        ASSERT_TRUE(message);
        const std::size_t p = PackedSizeOf(n);
        // The 17 bytes around the packed data are 11 before it, 5 of CRC and the end byte. With no
        // data the message is just those 17.
        ASSERT_EQ(message->size(), p + 17);
        const std::span<const std::uint8_t> bytes(*message);
        EXPECT_EQ(JoinSeptetsLowFirst(bytes.subspan(9, 2)), n);
        Bytes unpacked;
        UnpackSevenInEight(bytes.subspan(11, p), unpacked);
        EXPECT_EQ(unpacked, data);
        EXPECT_EQ(JoinSeptetsLowFirst(bytes.subspan(11 + p, 5)), BitwiseBlockCrc(data));
        EXPECT_EQ(message->back(), 0xF7);
    }
    // Two septets count up to 16383, so one byte more has no length field that could hold it and
    // the builder returns nothing.
    EXPECT_FALSE(BuildReadBackData(0x2C, Bytes(16384)));
}

}  // namespace
}  // namespace updater::emulator
