// Cutting a message into sequencer events, and pacing them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "midi/alsa/SysExEventPieces.h"

namespace updater::midi::alsa {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The mask keeps body bytes below 0x80, so F0 and F7 stand at the ends alone. The length must be
// at least 2 for both to fit.
Bytes SysEx(std::size_t length, std::uint8_t seed = 3) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((seed + i) & 0x7F);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

struct PiecesCase {
    std::string name;
    std::size_t length;
    std::size_t expectedPieces;
};

class SysExEventPiecesTest : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(SysExEventPiecesTest, CutsInOrderIntoBoundedEventsFromF0ToF7) {
    const Bytes message = SysEx(GetParam().length);
    const auto pieces = SysExEventPieces(message);
    // Stops the test on a wrong count, so front() and back() below are not called on an empty
    // list.
    ASSERT_EQ(pieces.size(), GetParam().expectedPieces);
    Bytes joined;
    for (const auto piece : pieces) {
        EXPECT_GE(piece.size(), 1u);
        EXPECT_LE(piece.size(), kSysExEventBytes);
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(joined, message);
    EXPECT_EQ(pieces.front().front(), 0xF0);
    EXPECT_EQ(pieces.back().back(), 0xF7);
}

// The count is the length over 256, rounded up: 4700 is 18 * 256 + 92, so 19 pieces, and 18742 is
// 73 * 256 + 54, so 74.
INSTANTIATE_TEST_SUITE_P(
    Lengths, SysExEventPiecesTest,
    ::testing::Values(PiecesCase{"IdentityRequest", 6, 1}, PiecesCase{"OneWholeEvent", 256, 1},
                      PiecesCase{"OneByteOver", 257, 2}, PiecesCase{"WriteBlock", 4700, 19},
                      PiecesCase{"LongestMessage", 18742, 74}),
    [](const auto& info) { return info.param.name; });

TEST(SysExEventPieces, EmptyMessageHasNoEvents) {
    EXPECT_TRUE(SysExEventPieces({}).empty());
}

// Against the slowest link, what waits in the kernel's one-page buffer never
// exceeds it: the buffer is empty when a message starts, and the link takes
// 48 bytes a millisecond from then on.
TEST(SysExEventPacing, NeverOverfillsTheKernelsPageOnTheSlowestLink) {
    constexpr std::size_t page = 4'096;
    // 3,584 is 14 whole pieces of 256 bytes, and 3,585 adds a piece of a single byte.
    for (const std::size_t length : {6u, 3'584u, 3'585u, 4'700u, 8'192u, 18'742u}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const std::vector<std::uint8_t> message(length, 0x10);
        std::chrono::microseconds elapsed{0};
        std::size_t sent = 0;
        std::size_t paused = 0;
        for (const auto piece : SysExEventPieces(message)) {
            // The pause depends on the bytes sent before this piece, so sent grows only at the end
            // of the round.
            const auto pause = PauseBeforePiece(sent, piece.size());
            paused += pause.count() > 0 ? 1 : 0;
            elapsed += pause;
            // The link cannot take more than was sent, hence the min. Rounding down errs towards a
            // fuller buffer: at 48 bytes a millisecond, 1000 microseconds drain 48 of 3,584 bytes,
            // and the next 256 bring the buffer to 3,792.
            const std::size_t drained = std::min<std::size_t>(
                sent, static_cast<std::size_t>(elapsed.count()) * kSlowestLinkBytesPerMs / 1000);
            EXPECT_LE(sent - drained + piece.size(), page) << "at byte " << sent;
            sent += piece.size();
        }
        EXPECT_EQ(sent, length);
        // Only what does not fit the first burst waits.
        EXPECT_EQ(paused == 0, length <= kBurstBytes);
    }
}

}  // namespace
}  // namespace updater::midi::alsa
