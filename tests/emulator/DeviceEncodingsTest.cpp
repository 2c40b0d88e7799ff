// The device's encoders against literal vectors worked out by hand or taken
// from the CRC's published check values, never from the host's encoders.
#include <gtest/gtest.h>

#include <string_view>

#include "emulator/DeviceEncodings.h"

namespace updater::emulator {
namespace {

// Builds Bytes from the characters alone, without a terminating zero, so a CRC over the result
// covers just the text.
Bytes Text(std::string_view text) {
    return {text.begin(), text.end()};
}

// With no input the register keeps its starting value, which is why the empty row expects
// 0xFFFFFFFF and not the 0 that a final complement would give.
TEST(DeviceEncodings, BlockCrcOfKnownTexts) {
    const struct {
        const char* name;
        Bytes data;
        std::uint32_t crc;
    } cases[] = {
        // The check value of CRC-32 without the final complement.
        {"123456789", Text("123456789"), 0x340BC6D9},
        {"abc", Text("abc"), 0xCADBBE3D},
        {"empty", {}, 0xFFFFFFFF},
        // Its zlib CRC-32 is 0x414FA339; this CRC is the complement.
        {"quick brown fox", Text("The quick brown fox jumps over the lazy dog"), 0xBEB05CC6},
        {"top bits set", {0x80, 0x01, 0xFF}, 0xD592E3A1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BitwiseBlockCrc(c.data), c.crc) << c.name;
    }
}

// The lowest seven bits come first: 200 is 1 * 128 + 72, hence 0x48 then 0x01. Each row is encoded
// and then joined again, so both directions are held to the same literal.
TEST(DeviceEncodings, SeptetsLowFirst) {
    const struct {
        std::uint32_t value;
        std::size_t count;
        Bytes septets;
    } cases[] = {
        {0x68000, 5, {0x00, 0x00, 0x1A, 0x00, 0x00}},
        {4096, 2, {0x00, 0x20}},
        {200, 2, {0x48, 0x01}},
        {1, 2, {0x01, 0x00}},
        {0xFFFFFFFF, 5, {0x7F, 0x7F, 0x7F, 0x7F, 0x0F}},
        {0x340BC6D9, 5, {0x59, 0x0D, 0x2F, 0x20, 0x03}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The leading 0xAA is there before the call; an encoder that cleared or overwrote its
        // output would lose it.
        Bytes out = {0xAA};
        AppendSeptets(out, c.value, c.count);
        EXPECT_EQ(Bytes(out.begin() + 1, out.end()), c.septets);
        EXPECT_EQ(out.front(), 0xAA) << "appended, not overwritten";
        EXPECT_EQ(JoinSeptetsLowFirst(c.septets), c.value);
    }
    // Five septets hold 35 bits, but the fifth starts at bit 28, so only four of its seven bits
    // fit into a 32-bit value.
    const Bytes allOnes = {0x7F, 0x7F, 0x7F, 0x7F, 0x7F};
    EXPECT_EQ(JoinSeptetsLowFirst(allOnes), 0xFFFFFFFFu) << "the fifth adds its low four bits only";
}

// Each group of up to seven bytes is led by a header holding their top bits, the first byte's in
// bit 6. For 0x80, 0x01, 0xFF the top bits are 1, 0, 1, so the header is 0x50 and the bytes follow
// as 0x00, 0x01, 0x7F. A short group is not padded.
TEST(DeviceEncodings, SevenInEightGroups) {
    const struct {
        const char* name;
        Bytes data;
        Bytes packed;
    } cases[] = {
        {"empty", {}, {}},
        {"one short group", {0x80, 0x01, 0xFF}, {0x50, 0x00, 0x01, 0x7F}},
        {"a full group and one byte",
         {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0},
         {0x07, 0x12, 0x34, 0x56, 0x78, 0x1A, 0x3C, 0x5E, 0x40, 0x70}},
        {"one full group, all top bits",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}},
        {"six bytes",
         {0x01, 0x82, 0x03, 0x04, 0x05, 0x06},
         {0x20, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packed;
        AppendSevenInEight(packed, c.data);
        EXPECT_EQ(packed, c.packed);
        EXPECT_EQ(PackedSizeOf(c.data.size()), c.packed.size());
        Bytes data = {0xEE};  // replaced, not appended to
        UnpackSevenInEight(c.packed, data);
        EXPECT_EQ(data, c.data);
    }
}

// The final 0x40 announces a top bit for a byte that never comes, so the unpacker must stop after
// the first seven bytes.
TEST(DeviceEncodings, ALastGroupOfOnlyAHeaderYieldsNothing) {
    const Bytes packed = {0x07, 0x12, 0x34, 0x56, 0x78, 0x1A, 0x3C, 0x5E, 0x40};
    Bytes data;
    UnpackSevenInEight(packed, data);
    EXPECT_EQ(data, (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}));
}

// The size is n plus one header per started group of seven: 4096 bytes make 586 groups, hence
// 4682.
TEST(DeviceEncodings, PackedSizes) {
    const struct {
        std::size_t n;
        std::size_t packed;
    } cases[] = {{0, 0}, {1, 2}, {6, 7}, {7, 8}, {8, 10}, {4096, 4682}, {16383, 18724}};
    for (const auto& c : cases) {
        EXPECT_EQ(PackedSizeOf(c.n), c.packed) << c.n;
    }
}

}  // namespace
}  // namespace updater::emulator
