/*
 * Checks three byte-level encodings: packing eight-bit data into seven-bit bytes, the block
 * checksum, and splitting numbers into septets. Pack and Unpack wrap the raw-pointer functions in
 * vectors, so that the packing tests can compare whole values and round trips. The checksum is
 * compared both with fixed values and with a slow bitwise version written here. Random input is
 * seeded from its length, so a failing case comes back the same on the next run.
 */
#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "protocol/BlockCrc.h"
#include "protocol/Pack7in8.h"
#include "protocol/Septets.h"

namespace updater {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Pack(const Bytes& in) {
    // 0xEE has bit 7 set, which no packed byte may have, so an overrun by one packed byte changes
    // the guard.
    Bytes out(PackedLength(in.size()) + 1, 0xEE);  // one guard byte past the end
    const std::size_t n = Pack7in8(out.data(), in.data(), in.size());
    EXPECT_EQ(out.back(), 0xEE) << "Pack7in8 wrote past its packed length";
    out.resize(n);
    return out;
}

Bytes Unpack(const Bytes& in) {
    // Unpacked data is never longer than its packed form, so the packed size is enough room; the
    // returned count then cuts off the unused tail.
    Bytes out(in.size() + 1, 0xEE);
    out.resize(Unpack7in8(out.data(), in.data(), in.size()));
    return out;
}

Bytes RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(gen());
    return b;
}

struct PackCase {
    const char* name;
    Bytes data;
    Bytes packed;
};

// Each group starts with a header that holds the top bits of the up to seven bytes after it, the
// first byte's in bit 6. For 0x80, 0x01, 0xFF the top bits are 1, 0, 1, giving header 0x50, then
// 0x00, 0x01, 0x7F.
TEST(Pack7in8, KnownVectors) {
    const PackCase cases[] = {
        {"empty", {}, {}},
        {"three bytes", {0x80, 0x01, 0xFF}, {0x50, 0x00, 0x01, 0x7F}},
        {"full group and one byte",
         {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0},
         {0x07, 0x12, 0x34, 0x56, 0x78, 0x1A, 0x3C, 0x5E, 0x40, 0x70}},
        {"seven high bytes", Bytes(7, 0xFF), {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Pack(c.data), c.packed);
        EXPECT_EQ(Unpack(c.packed), c.data);
    }
}

TEST(Pack7in8, ShortLastGroups) {
    // A header and six data bytes yield six bytes; a lone header yields none.
    EXPECT_EQ(Unpack({0x40, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}),
              (Bytes{0x81, 0x02, 0x03, 0x04, 0x05, 0x06}));
    // The ninth byte opens a second group that has no data, so its set bits reach no output byte.
    EXPECT_EQ(Unpack({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x7F}),
              (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
    EXPECT_EQ(UnpackedLength(1), 0u);
    EXPECT_EQ(UnpackedLength(7), 6u);
}

TEST(Pack7in8, RoundTripsEveryLengthAndStaysSevenBit) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 64; ++n) lengths.push_back(n);
    lengths.push_back(4096);
    for (std::size_t n : lengths) {
        SCOPED_TRACE(n);
        const Bytes data = RandomBytes(n, static_cast<unsigned>(n));
        const Bytes packed = Pack(data);
        // P = 8 * floor(n/7) + (n mod 7 ? n mod 7 + 1 : 0)
        EXPECT_EQ(packed.size(), 8 * (n / 7) + (n % 7 ? n % 7 + 1 : 0));
        for (std::uint8_t b : packed) ASSERT_LT(b, 0x80);
        EXPECT_EQ(UnpackedLength(packed.size()), n);
        EXPECT_EQ(Unpack(packed), data);
    }
    // 4096 is 585 groups of seven and one byte over: 585 * 8 + 2 = 4682.
    EXPECT_EQ(PackedLength(4096), 4682u);
}

// Bit-at-a-time reference, to check the table-driven implementation.
std::uint32_t ReferenceCrc(const Bytes& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : data) {
        c ^= b;
        for (int i = 0; i < 8; ++i) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    // There is no final inversion: the result for "123456789" is the complement of the usual
    // CRC-32 check value 0xCBF43926, and empty input returns the start value.
    return c;
}

TEST(BlockCrc, CheckValues) {
    const struct {
        std::string_view text;
        std::uint32_t crc;
    } cases[] = {{"123456789", 0x340BC6D9u}, {"abc", 0xCADBBE3Du}, {"", 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto* p = reinterpret_cast<const std::uint8_t*>(c.text.data());
        EXPECT_EQ(BlockCrc(p, c.text.size()), c.crc);
    }
}

TEST(BlockCrc, MatchesBitwiseReferenceAtEveryAlignment) {
    for (std::size_t n : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 4095u, 4096u}) {
        SCOPED_TRACE(n);
        const Bytes data = RandomBytes(n, 1000u + static_cast<unsigned>(n));
        EXPECT_EQ(BlockCrc(data.data(), n), ReferenceCrc(data));
    }
}

// Septets run from the low end: 0x68000 is 26 * 16384, so the third is 0x1A and the others are
// zero.
TEST(Septets, SplitAndJoin) {
    const struct {
        std::uint32_t value;
        std::size_t count;
        Bytes septets;
    } cases[] = {
        {0x68000, 5, {0x00, 0x00, 0x1A, 0x00, 0x00}},
        {4096, 2, {0x00, 0x20}},
        {1, 2, {0x01, 0x00}},
        {0xFFFFFFFFu, 5, {0x7F, 0x7F, 0x7F, 0x7F, 0x0F}},
        {0x149000, 5, {0x00, 0x20, 0x52, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Bytes out(c.count);
        PutSeptets(out.data(), c.value, c.count);
        EXPECT_EQ(out, c.septets);
        const std::uint32_t joined =
            c.count == 5 ? JoinSeptets(out.data()) : JoinTwoSeptets(out.data());
        EXPECT_EQ(joined, c.value);
    }
}

TEST(Septets, JoinIgnoresBitsOutsideEachGroup) {
    // Bit 7 of every septet and bits 4-6 of the fifth do not reach the value.
    const std::uint8_t septets[5] = {0x81, 0x80, 0x80, 0x80, 0x7F};
    EXPECT_EQ(JoinSeptets(septets), 0xF0000001u);
}

}  // namespace
}  // namespace updater
