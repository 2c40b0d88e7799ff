/*
 * Checks a flash chip model: it starts out as 0xFF, programming can only clear bits, erasing works
 * on whole sectors, and a range that leaves the chip is refused without changing a byte. Each test
 * builds its own chip, and some load it with known contents through Fill or Preset first so that a
 * change, or the lack of one, can be seen.
 */
#include <gtest/gtest.h>

#include <vector>

#include "emulator/FlashMemory.h"

namespace updater::emulator {
namespace {

using Bytes = std::vector<std::uint8_t>;
// One past the last address of a chip that has not been resized.
constexpr std::uint32_t end = FlashMemory::size;

TEST(FlashMemory, StartsErased) {
    FlashMemory flash;
    EXPECT_EQ(flash.Read(0, 4), Bytes(4, 0xFF));
    EXPECT_EQ(flash.Read(end - 4, 4), Bytes(4, 0xFF));
}

TEST(FlashMemory, ProgrammingOnlyClearsBits) {
    FlashMemory flash;
    ASSERT_EQ(flash.Preset(0x100, Bytes{0xF0, 0x00, 0xFF}), FlashResult::ok);
    ASSERT_EQ(flash.Program(0x100, Bytes{0x3C, 0xFF, 0xA5}), FlashResult::ok);
    // Each cell ends up as the old value AND the new one: 0xF0 with 0x3C gives 0x30, 0x00 stays
    // 0x00 although 0xFF is written, and 0xFF takes on 0xA5 unchanged.
    EXPECT_EQ(flash.Read(0x100, 3), (Bytes{0x30, 0x00, 0xA5}));
}

TEST(FlashMemory, EraseSetsWholeTouchedSectorsToFF) {
    const struct {
        std::uint32_t address;
        std::uint32_t length;
        std::uint32_t erasedFrom;
        std::uint32_t erasedTo;  // one past
    } cases[] = {
        {0x1000, 0x1000, 0x1000, 0x2000},  // one aligned sector
        {0x1001, 2, 0x1000, 0x2000},       // inside a sector: the whole sector
        {0x1FFF, 2, 0x1000, 0x3000},       // across a sector boundary
        {end - 0x1000, 0x1000, end - 0x1000, end},
        {0x1000, 0, 0x1000, 0x1000},  // nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        FlashMemory flash;
        flash.Fill(0x00);
        ASSERT_EQ(flash.Erase(c.address, c.length), FlashResult::ok);
        // Two bytes at 0x1FFF lie in two sectors, and (0x3000 - 0x1000) / 0x1000 is 2. A length of
        // zero touches none.
        EXPECT_EQ(FlashMemory::SectorsTouched(c.address, c.length),
                  (c.erasedTo - c.erasedFrom) / FlashMemory::sectorSize);
        const auto all = flash.Read(0, end);
        ASSERT_TRUE(all);
        // Goes over the whole chip so that a stray erase outside the expected range is noticed
        // too. FAIL leaves the test at the first wrong byte instead of reporting thousands.
        for (std::uint32_t a = 0; a < end; ++a) {
            const std::uint8_t expected = a >= c.erasedFrom && a < c.erasedTo ? 0xFF : 0x00;
            if ((*all)[a] != expected) {
                FAIL() << "byte " << a;
            }
        }
    }
}

TEST(FlashMemory, OutOfRangeChangesNothing) {
    const struct {
        std::uint32_t address;
        std::uint32_t length;
    } cases[] = {
        {end - 1, 2},
        {end, 1},
        {0xFFFFFFFFu, 2},  // would wrap around in 32 bits
        {0, end + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        FlashMemory flash;
        flash.Fill(0x5A);
        EXPECT_EQ(flash.Erase(c.address, c.length), FlashResult::outOfRange);
        // Only the short ranges are also tried as writes, which need a buffer of the full length;
        // the range longer than the chip goes through Erase and Read alone.
        if (c.length <= 2) {
            EXPECT_EQ(flash.Program(c.address, Bytes(c.length, 0x00)), FlashResult::outOfRange);
            EXPECT_EQ(flash.Preset(c.address, Bytes(c.length, 0x00)), FlashResult::outOfRange);
        }
        // A read that does not fit yields no value at all, not a shortened one.
        EXPECT_FALSE(flash.Read(c.address, c.length));
        EXPECT_EQ(flash.Read(0, end), Bytes(end, 0x5A));
    }
}

// A larger chip takes writes past the standard end and keeps what it held;
// its own end is as strict.
TEST(FlashMemory, ResizedChipKeepsItsCellsAndItsNewEnd) {
    FlashMemory flash;
    ASSERT_EQ(flash.Preset(0, Bytes{1, 2, 3}), FlashResult::ok);
    const std::uint32_t larger = 4 * end;
    flash.Resize(larger);
    EXPECT_EQ(flash.Size(), larger);
    EXPECT_EQ(flash.Read(0, 3), (Bytes{1, 2, 3}));
    // The added cells begin erased, just like those of a new chip.
    EXPECT_EQ(flash.Read(end, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(flash.Program(larger - 2, Bytes{0x12, 0x34}), FlashResult::ok);
    EXPECT_EQ(flash.Read(larger - 2, 2), (Bytes{0x12, 0x34}));
    // The first of the two bytes would still fit, but the write is refused as a whole.
    EXPECT_EQ(flash.Program(larger - 1, Bytes{0, 0}), FlashResult::outOfRange);
    EXPECT_EQ(flash.Erase(larger, 1), FlashResult::outOfRange);
    // Part of a sector is no chip size: it is left off.
    flash.Resize(end + 100);
    // The extra 100 bytes are dropped, which also shows that a chip can shrink again from four
    // times this size.
    EXPECT_EQ(flash.Size(), end);
}

}  // namespace
}  // namespace updater::emulator
