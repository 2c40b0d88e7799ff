/*
 * Compares the messages the host sends with their expected bytes. Fixed commands are written out
 * in full, while write blocks, too long for that, are taken apart again with the unpacking, septet
 * and checksum functions. Those functions have to be right for the write-block checks to mean
 * anything. What a builder returns is the message length, and the tests use it to find the end of
 * the message.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "protocol/BlockCrc.h"
#include "protocol/DeviceConstants.h"
#include "protocol/HostMessages.h"
#include "protocol/Pack7in8.h"
#include "protocol/Septets.h"

namespace updater {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t id = 0x2C;  // a family low byte, as deviceIdByte

// Runs a builder on a 64-byte buffer and cuts it to the returned length. The longest message built
// this way, the erase command, takes 16 bytes. A builder that returns too large a length leaves
// 0xEE bytes in the result, so the comparison fails.
template <typename Build>
Bytes Built(Build build) {
    Bytes out(64, 0xEE);
    out.resize(build(out.data()));
    return out;
}

// Numbers travel as septets, low one first: version 255 is 1 * 128 + 127, sent as 0x7F, 0x01, and
// the erase length 921600 is 56 * 16384 + 32 * 128, sent as 0x00, 0x20, 0x38, 0x00, 0x00.
TEST(HostMessages, FixedCommandsByteForByte) {
    const std::uint8_t m = makerId;
    const struct {
        const char* name;
        Bytes actual;
        Bytes expected;
    } cases[] = {
        {"OpenSession",
         Built([](auto* o) { return BuildOpenSession(o, id); }),
         {0xF0, m, 0x00, id, 0x52, 0xF7}},
        {"QueryDeviceInfo",
         Built([](auto* o) { return BuildQueryDeviceInfo(o, id); }),
         {0xF0, m, 0x00, id, 0x64, 0x44, 0xF7}},
        {"CheckVersion 1",
         Built([](auto* o) { return BuildCheckVersion(o, id, 1); }),
         {0xF0, m, 0x00, id, 0x12, 0x01, 0x00, 0xF7}},
        {"CheckVersion 255",
         Built([](auto* o) { return BuildCheckVersion(o, id, 255); }),
         {0xF0, m, 0x00, id, 0x12, 0x7F, 0x01, 0xF7}},
        {"StartUpdate",
         Built([](auto* o) { return BuildStartUpdate(o, id); }),
         {0xF0, m, 0x00, id, 0x01, 0xF7}},
        {"FinishUpdate",
         Built([](auto* o) { return BuildFinishUpdate(o, id); }),
         {0xF0, m, 0x00, id, 0x04, 0xF7}},
        {"EraseRange MAIN",
         Built([](auto* o) { return BuildEraseRange(o, id, 0x68000, 921600); }),
         {0xF0, m, 0x00, id, 0x0A, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x00, 0x20, 0x38, 0x00, 0x00,
          0xF7}},
        {"MakerAck accept before any update",
         Built([](auto* o) { return BuildMakerAck(o, 0x00, 0); }),
         {0xF0, m, 0x00, 0x00, 0x00, 0x00, 0xF7}},
        {"MakerAck reject",
         Built([](auto* o) { return BuildMakerAck(o, id, 1); }),
         {0xF0, m, 0x00, id, 0x00, 0x01, 0xF7}},
        {"MakerAck any non-zero result is a reject",
         Built([](auto* o) { return BuildMakerAck(o, id, -7); }),
         {0xF0, m, 0x00, id, 0x00, 0x01, 0xF7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
    EXPECT_EQ(Bytes(identityRequest.begin(), identityRequest.end()),
              (Bytes{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}));
}

TEST(HostMessages, HostIdentityReplyNamesTheAcceptedIdentity) {
    const auto before = BuildHostIdentityReply({0, 0, 0, 0});
    EXPECT_EQ(Bytes(before.begin(), before.end()), (Bytes{0xF0, 0x7E, 0x00, 0x06, 0x02, makerId, 0,
                                                          0, 0, 0, 0x31, 0x30, 0x30, 0x30, 0xF7}));
    // The four bytes after the maker byte carry the identity; they were zero in the reply built
    // above.
    const auto after = BuildHostIdentityReply(supportedIdentities[1]);
    EXPECT_EQ(Bytes(after.begin() + 6, after.begin() + 10),
              Bytes(supportedIdentities[1].begin(), supportedIdentities[1].end()));
}

TEST(HostMessages, FullWriteBlockLayout) {
    std::mt19937 gen(7);
    Bytes data(4096);
    for (auto& b : data) b = static_cast<std::uint8_t>(gen());
    // Eight spare bytes let the test read msg[n] and see that the builder stopped there.
    Bytes msg(WriteBlockLength(4096) + 8, 0xEE);
    const std::size_t n = BuildWriteBlock(msg.data(), id, data.data(), 0x68000, 4096);

    ASSERT_EQ(n, 4700u);
    EXPECT_EQ(msg[n], 0xEE) << "wrote past the message";
    EXPECT_EQ(Bytes(msg.begin(), msg.begin() + 12),
              (Bytes{0xF0, makerId, 0x00, id, 0x02, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x00, 0x20}));
    // Packed data fills bytes 12-4693, the CRC septets 4694-4698, 0xF7 at 4699.
    Bytes unpacked(4096 + 8);
    EXPECT_EQ(Unpack7in8(unpacked.data(), msg.data() + 12, 4682), 4096u);
    unpacked.resize(4096);
    EXPECT_EQ(unpacked, data);
    EXPECT_EQ(JoinSeptets(msg.data() + 4694), BlockCrc(data.data(), data.size()));
    EXPECT_EQ(msg[4699], 0xF7);
    // In a MIDI system exclusive message the first and last byte have the top bit set, but the
    // data between must not.
    for (std::size_t i = 1; i + 1 < n; ++i) ASSERT_LT(msg[i], 0x80) << "byte " << i;
}

TEST(HostMessages, ShortAndLargestWriteBlocks) {
    // 16383 is the largest length two septets can hold, 127 * 128 + 127.
    for (std::uint32_t length : {0u, 1u, 7u, 100u, 16383u}) {
        SCOPED_TRACE(length);
        const Bytes data(length, 0xA5);
        Bytes msg(WriteBlockLength(length));
        const std::size_t n = BuildWriteBlock(msg.data(), id, data.data(), 0x149000, length);
        ASSERT_EQ(n, msg.size());
        EXPECT_EQ(JoinTwoSeptets(msg.data() + 10), length);
        // The checksum's five septets sit just before the closing byte, so they start six from the
        // end.
        EXPECT_EQ(JoinSeptets(msg.data() + n - 6), BlockCrc(data.data(), length));
        EXPECT_EQ(msg.back(), 0xF7);
    }
    // 2340 full groups and three bytes pack into 18724 bytes; the 18 around them make 18742.
    EXPECT_EQ(WriteBlockLength(16383), 18742u);
}

}  // namespace
}  // namespace updater
