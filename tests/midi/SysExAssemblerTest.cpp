// Input bytes, however the platform splits them, into whole SysEx messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>

#include "MidiTestSupport.h"
#include "midi/SysExAssembler.h"

namespace updater::midi {
namespace {

using namespace test;

constexpr std::size_t kLongest = kLongestMessage;
constexpr std::size_t kOnePiece = std::numeric_limits<std::size_t>::max();

// Data bytes only: what follows a message's start, or strays outside one.
Bytes Data(std::size_t length, std::uint8_t seed) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((seed + i) & 0x7F);
    return bytes;
}

class SysExAssemblerTest : public ::testing::Test {
  protected:
    void Feed(const Bytes& bytes) { assembler.Feed(bytes); }
    // In pieces of `piece` bytes, each its own call, as a platform's buffers.
    void FeedInPieces(const Bytes& bytes, std::size_t piece) {
        for (std::size_t at = 0; at < bytes.size(); at += std::min(piece, bytes.size() - at)) {
            const std::size_t length = std::min(piece, bytes.size() - at);
            assembler.Feed(std::span<const std::uint8_t>(bytes.data() + at, length));
        }
    }

    RecordingSink sink;
    SysExAssembler assembler{sink};
};

std::string PieceName(std::size_t piece) {
    return piece == kOnePiece ? "OnePiece" : "PiecesOf" + std::to_string(piece);
}

// Message length, piece size.
class SysExAssemblerSplitTest
    : public SysExAssemblerTest,
      public ::testing::WithParamInterface<std::tuple<std::size_t, std::size_t>> {};

// Two messages back to back, the second shorter: each arrives whole and on
// its own, with nothing of the first left in the second.
TEST_P(SysExAssemblerSplitTest, ArrivesWholeHoweverItIsSplit) {
    const auto [length, piece] = GetParam();
    const Bytes message = SysEx(length, 3);
    const Bytes next = SysEx(7, 4);
    FeedInPieces(Joined({message, next}), piece);
    EXPECT_EQ(sink.Messages(), (std::vector<Bytes>{message, next}));
    EXPECT_EQ(sink.Dropped(), 0);
}

INSTANTIATE_TEST_SUITE_P(UpToTheLongest, SysExAssemblerSplitTest,
                         ::testing::Combine(::testing::Values(std::size_t{2}, std::size_t{300},
                                                              std::size_t{8193}, kLongest),
                                            ::testing::Values(std::size_t{1}, std::size_t{256},
                                                              std::size_t{8192}, kOnePiece)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "Bytes" +
                                    PieceName(std::get<1>(info.param));
                         });

class SysExAssemblerTooLongTest
    : public SysExAssemblerTest,
      public ::testing::WithParamInterface<std::tuple<std::size_t, std::size_t>> {};

// One byte over is found at the end byte, more at a data byte; either way
// the message is counted once, none of it is passed on, and the next arrives.
TEST_P(SysExAssemblerTooLongTest, IsDroppedWholeCountedOnceAndTheNextArrives) {
    const auto [length, piece] = GetParam();
    const Bytes next = SysEx(9, 5);
    FeedInPieces(Joined({SysEx(length, 3), next}), piece);
    EXPECT_EQ(sink.Messages(), std::vector<Bytes>{next});
    EXPECT_EQ(sink.Dropped(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    PastTheLongest, SysExAssemblerTooLongTest,
    ::testing::Combine(::testing::Values(kLongest + 1, kLongest + 2, 5 * std::size_t{8192} + 100),
                       ::testing::Values(std::size_t{1}, std::size_t{8192}, kOnePiece)),
    [](const auto& info) {
        return std::to_string(std::get<0>(info.param)) + "Bytes" +
               PieceName(std::get<1>(info.param));
    });

struct Interruption {
    const char* name;
    Bytes status;  // what comes in the middle of a message
};

void PrintTo(const Interruption& c, std::ostream* out) {
    *out << c.name;
}

class SysExAssemblerInterruptedTest : public SysExAssemblerTest,
                                      public ::testing::WithParamInterface<Interruption> {};

// The interrupted message is lost whole: neither its first part nor the data
// and end byte that follow the interruption come out as a message.
TEST_P(SysExAssemblerInterruptedTest, MessageIsDroppedAndCounted) {
    const Bytes next = SysEx(12, 6);
    Feed(Data(1, 0x70));  // ignored: no message under way yet
    Feed(Joined({{0xF0}, Data(40, 1)}));
    Feed(GetParam().status);
    Feed(Joined({Data(20, 2), {0xF7}}));
    Feed(next);
    EXPECT_EQ(sink.Messages(), std::vector<Bytes>{next});
    EXPECT_EQ(sink.Dropped(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SysExAssemblerInterruptedTest,
                         ::testing::Values(Interruption{"NoteOn", {0x90, 0x40, 0x7F}},
                                           Interruption{"ProgramChange", {0xC0, 0x05}},
                                           Interruption{"SongSelect", {0xF3, 0x01}},
                                           Interruption{"TuneRequest", {0xF6}},
                                           Interruption{"UndefinedCommon", {0xF4}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A new start ends the one under way, which is dropped; the new one counts.
TEST_F(SysExAssemblerTest, NewStartDropsTheMessageUnderWayAndIsKept) {
    const Bytes second = SysEx(100, 7);
    Feed(Joined({{0xF0}, Data(8192, 1)}));
    Feed(second);
    EXPECT_EQ(sink.Messages(), std::vector<Bytes>{second});
    EXPECT_EQ(sink.Dropped(), 1);
}

// While the rest of a too-long message is being thrown away, a new start
// begins a message again, and the one being thrown away is not counted twice.
TEST_F(SysExAssemblerTest, NewStartEndsTheDiscardingOfATooLongMessage) {
    const Bytes next = SysEx(30, 14);
    Feed(Joined({{0xF0}, Data(kLongest + 500, 1)}));
    EXPECT_EQ(sink.Dropped(), 1);
    Feed(Data(3000, 2));
    Feed(next);
    EXPECT_EQ(sink.Messages(), std::vector<Bytes>{next});
    EXPECT_EQ(sink.Dropped(), 1);
}

// Real-time bytes may come anywhere, even between a message's bytes; they
// are no part of it and do not count towards its length.
TEST_F(SysExAssemblerTest, RealTimeBytesInsideAMessageAreSkipped) {
    const Bytes realTime = {0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
    const Bytes message = SysEx(kLongest, 8);
    Bytes interleaved;
    interleaved.push_back(message.front());
    interleaved.insert(interleaved.end(), realTime.begin(), realTime.end());
    for (std::size_t i = 1; i + 1 < message.size(); ++i) {
        interleaved.push_back(message[i]);
        if (i % 1000 == 0) interleaved.push_back(realTime[i / 1000 % realTime.size()]);
    }
    interleaved.insert(interleaved.end(), realTime.begin(), realTime.end());
    interleaved.push_back(message.back());

    FeedInPieces(interleaved, 256);
    EXPECT_EQ(sink.Messages(), std::vector<Bytes>{message});
    EXPECT_EQ(sink.Dropped(), 0);
}

// Outside a message nothing but a start matters: stray end bytes, data
// bytes, real-time bytes and short messages are neither kept nor counted.
TEST_F(SysExAssemblerTest, BytesOutsideAMessageAreIgnored) {
    Feed({0xF7});
    Feed(Data(50, 3));
    Feed({0xF7, 0xF7, 0xF8, 0xFE});
    Feed({0x90, 0x40, 0x7F, 0x41, 0x7F, 0x80, 0x40, 0x00, 0xB0, 0x07, 0x64});
    EXPECT_TRUE(sink.Messages().empty());
    const Bytes message = SysEx(6, 9);
    Feed(message);
    Feed(Joined({Data(5, 4), {0xF7}}));  // after its end: no second message
    EXPECT_EQ(sink.Messages(), std::vector<Bytes>{message});
    EXPECT_EQ(sink.Dropped(), 0);
}

struct CutCase {
    const char* name;
    Bytes before;             // fed before the cut
    std::vector<Bytes> kept;  // delivered before the cut
    int dropped;              // counted in all
};

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

class SysExAssemblerCutTest : public SysExAssemblerTest,
                              public ::testing::WithParamInterface<CutCase> {};

// After a cut the stream starts afresh: what continues the old message is
// not glued onto it, and the next message arrives whole. A second cut finds
// nothing under way.
TEST_P(SysExAssemblerCutTest, DropsOnlyAHalfMessageAndTheNextArrivesWhole) {
    Feed(GetParam().before);
    assembler.Cut();
    assembler.Cut();
    Feed(Joined({Data(60, 2), {0xF7}}));
    const Bytes next = SysEx(20, 3);
    Feed(next);
    std::vector<Bytes> expected = GetParam().kept;
    expected.push_back(next);
    EXPECT_EQ(sink.Messages(), expected);
    EXPECT_EQ(sink.Dropped(), GetParam().dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SysExAssemblerCutTest,
    ::testing::Values(
        CutCase{"HalfAMessage", Joined({SysEx(10, 1), {0xF0}, Data(100, 1)}), {SysEx(10, 1)}, 1},
        CutCase{"JustTheStart", {0xF0}, {}, 1},
        CutCase{"BetweenMessages", Joined({SysEx(10, 1), Data(4, 1)}), {SysEx(10, 1)}, 0},
        // Already counted when it overflowed.
        CutCase{"ATooLongMessage", Joined({{0xF0}, Data(kLongest + 10, 1)}), {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace updater::midi
