/*
 * Checks that a device name too long for its place is cut between UTF-8 characters, never inside
 * one. A table tries the prefix function with limits that fall before, inside and after multi-byte
 * characters, and a second test follows such a cut into a fixed-size array, where the terminator
 * needs room too.
 */
#include "midi/MidiDeviceName.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace updater::midi {
namespace {

TEST(Utf8Prefix, CutsOnlyBetweenCharacters) {
    const struct {
        const char* what;
        std::string name;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"short enough", "abc", 5, "abc"},
        {"ASCII cut", "abcdef", 4, "abcd"},
        {"cut inside a 2-byte character", "ab\xC3\xA9", 3, "ab"},
        {"2-byte character just fits", "ab\xC3\xA9z", 4, "ab\xC3\xA9"},
        {"cut after the first byte of 3", "a\xE9\x9F\xB3", 2, "a"},
        {"cut after the second byte of 3", "a\xE9\x9F\xB3", 3, "a"},
        {"cut inside a 4-byte character", "a\xF0\x9F\x8E\xB9", 4, "a"},
        // Not UTF-8: continuation bytes with no start are cut as bytes.
        {"stray continuation bytes", "\x80\x80\x80\x80\x80\x80", 5, "\x80\x80\x80\x80\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(Utf8Prefix(c.name, c.limit)), c.expected) << c.what;
    }
}

TEST(CopyDeviceName, ALongNameIsCutBetweenCharactersAndTerminated) {
    // 38 ASCII bytes, then a 2-byte character that would end at byte 40.
    const std::string name = std::string(38, 'x') + "\xC3\xA9";
    std::array<char, kPortNameSize> destination;
    // The filler makes the zeros expected at 38 and 39 prove that the copy wrote them. Both bytes
    // of the last character would fill 38 and 39 and leave no terminator, so the character goes
    // whole.
    destination.fill('#');
    CopyDeviceName(name, destination);
    EXPECT_EQ(std::string(destination.data()), std::string(38, 'x'));
    EXPECT_EQ(destination[38], '\0');
    EXPECT_EQ(destination[39], '\0');
}

}  // namespace
}  // namespace updater::midi
