// Cutting a message into sequencer events, and joining received events into
// the host's buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "midi/InputBufferQueue.h"
#include "midi/alsa/SysExEventJoiner.h"
#include "midi/alsa/SysExEventPieces.h"

namespace updater::midi::alsa {
namespace {

using Bytes = std::vector<std::uint8_t>;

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

INSTANTIATE_TEST_SUITE_P(
    Lengths, SysExEventPiecesTest,
    ::testing::Values(PiecesCase{"IdentityRequest", 6, 1}, PiecesCase{"OneWholeEvent", 256, 1},
                      PiecesCase{"OneByteOver", 257, 2}, PiecesCase{"WriteBlock", 4700, 19},
                      PiecesCase{"LongestMessage", 18742, 74}),
    [](const auto& info) { return info.param.name; });

TEST(SysExEventPieces, EmptyMessageHasNoEvents) {
    EXPECT_TRUE(SysExEventPieces({}).empty());
}

// The host's side: buffers of a given size, handed back at once as the
// input port does, and the messages it would see (pieces of full buffers
// joined, as its own joiner does).
class JoinerFixture : public ::testing::Test {
  protected:
    explicit JoinerFixture(std::uint32_t bufferSize = 64) : storage(bufferSize) {
        header.data = storage.data();
        header.bufferLength = bufferSize;
        PrepareHeader(header);
        buffers.Add(header);
    }

    void Receive(const Bytes& bytes) {
        joiner.AddEvent(bytes, buffers, [this](MidiHeader& handed) {
            EXPECT_TRUE(handed.IsDone());
            const Bytes piece(handed.data, handed.data + handed.bytesRecorded);
            pieces.push_back(piece);
            if (readdBuffers) buffers.Add(handed);
        });
    }
    void ReceiveInEvents(const Bytes& message, std::size_t eventSize) {
        for (const auto piece : SysExEventPieces(message, eventSize)) Receive(Bytes(piece.begin(), piece.end()));
    }
    Bytes Joined() const {
        Bytes all;
        for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
        return all;
    }

    std::vector<std::uint8_t> storage;
    MidiHeader header;
    InputBufferQueue buffers;
    SysExEventJoiner joiner;
    std::vector<Bytes> pieces;
    bool readdBuffers = true;
};

TEST_F(JoinerFixture, EventsOfOneMessageFillOneBufferUntilF7) {
    const Bytes message = SysEx(40);
    ReceiveInEvents(message, 16);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], message);
}

TEST_F(JoinerFixture, LongerMessageGoesOverInBufferSizedPieces) {
    // 150 bytes in events of 7 that straddle the buffer's end.
    const Bytes message = SysEx(150);
    ReceiveInEvents(message, 7);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), 64u);
    EXPECT_EQ(pieces[1].size(), 64u);
    EXPECT_EQ(pieces[2].size(), 22u);
    EXPECT_EQ(Joined(), message);
}

TEST_F(JoinerFixture, MessageEndingExactlyAtTheBufferEndIsHandedOverOnce) {
    const Bytes message = SysEx(128);
    ReceiveInEvents(message, 32);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(Joined(), message);
}

TEST_F(JoinerFixture, ShortMessagesInBetweenLeaveTheSysExAlone) {
    // Non-SysEx bytes never reach the joiner as a SysEx event; a stray
    // continuation without a start is ignored.
    Receive({0x12, 0x34, 0xF7});
    const Bytes message = SysEx(20);
    Receive(message);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], message);
}

TEST_F(JoinerFixture, OverrunDiscardsThePartialMessageAndIsCounted) {
    const Bytes lost = SysEx(40, 1);
    Receive(Bytes(lost.begin(), lost.begin() + 20));
    joiner.Overrun(buffers);
    Receive(Bytes(lost.begin() + 20, lost.end()));  // the rest, after the gap
    const Bytes next = SysEx(30, 2);
    Receive(next);
    EXPECT_EQ(joiner.Overruns(), 1u);
    EXPECT_EQ(joiner.Dropped(), 1u);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], next);
}

TEST_F(JoinerFixture, OverrunAfterFullPiecesLeavesThePortToDropThemAtTheNextStart) {
    const Bytes lost = SysEx(150, 1);
    Receive(Bytes(lost.begin(), lost.begin() + 100));  // one full buffer handed over
    joiner.Overrun(buffers);
    Receive(Bytes(lost.begin() + 100, lost.end()));
    const Bytes next = SysEx(30, 2);
    Receive(next);
    // Nothing of the cut message ends with F7: only the next one does.
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 64u);
    EXPECT_NE(pieces[0].back(), 0xF7);
    EXPECT_EQ(pieces[1], next);
}

TEST_F(JoinerFixture, MessageCutByANewStartIsDropped) {
    const Bytes cut = SysEx(30, 1);
    Receive(Bytes(cut.begin(), cut.begin() + 10));
    const Bytes next = SysEx(20, 2);
    Receive(next);
    EXPECT_EQ(joiner.Dropped(), 1u);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], next);
}

TEST_F(JoinerFixture, WithNoBufferLeftTheMessageIsDroppedUpToItsEnd) {
    readdBuffers = false;
    const Bytes tooLong = SysEx(100, 1);
    ReceiveInEvents(tooLong, 10);
    EXPECT_EQ(joiner.Dropped(), 1u);
    ASSERT_EQ(pieces.size(), 1u);  // the first full buffer, nothing more
    buffers.Add(header);
    const Bytes next = SysEx(20, 2);
    Receive(next);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1], next);
}

}  // namespace
}  // namespace updater::midi::alsa

namespace updater::midi::alsa {
namespace {

// Against the slowest link, what waits in the kernel's one-page buffer never
// exceeds it: the buffer is empty when a message starts, and the link takes
// 48 bytes a millisecond from then on.
TEST(SysExEventPacing, NeverOverfillsTheKernelsPageOnTheSlowestLink) {
    constexpr std::size_t page = 4'096;
    for (const std::size_t length : {6u, 3'584u, 3'585u, 4'700u, 8'192u, 18'742u}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const std::vector<std::uint8_t> message(length, 0x10);
        std::chrono::microseconds elapsed{0};
        std::size_t sent = 0;
        std::size_t paused = 0;
        for (const auto piece : SysExEventPieces(message)) {
            const auto pause = PauseBeforePiece(sent, piece.size());
            paused += pause.count() > 0 ? 1 : 0;
            elapsed += pause;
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
