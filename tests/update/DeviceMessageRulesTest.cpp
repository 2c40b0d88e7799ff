/*
 * Feeds hand-built byte messages straight to the rule function and compares the action it returns
 * with an expected one, with no device, queue or thread involved. Two tables cover the choice of
 * rule and the minimum lengths. The read-back tests then follow one shared value, the store's
 * total, which is both the count of bytes held and the offset where the next block goes. The last
 * test runs a separate yes-or-no check beside the rules and requires the two to agree on every
 * message.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <numeric>
#include <vector>

#include "protocol/BlockCrc.h"
#include "protocol/DeviceConstants.h"
#include "update/DeviceMessageRules.h"
#include "protocol/Pack7in8.h"
#include "protocol/Septets.h"
#include "update/ReplyEvent.h"
#include "UpdatePrinters.h"

namespace updater {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Answer = DeviceMessageAction::Answer;
constexpr std::uint8_t m = makerId;

// Sets only the fields a signalling rule fills and leaves the answer at its default, as Respond
// does the other way round. A status of nullopt is a different expectation from status 0.
DeviceMessageAction Signal(unsigned kind, std::optional<int> status,
                           std::array<std::uint8_t, 4> data = {}) {
    DeviceMessageAction action;
    action.replyKind = kind;
    action.status = status;
    action.data = data;
    return action;
}

DeviceMessageAction Respond(Answer answer) {
    DeviceMessageAction action;
    action.answer = answer;
    return action;
}

const DeviceMessageAction nothing{};

// Builds eleven header bytes, the packed data, five CRC septets and F7. The length travels as two
// septets, low one first: 100 gives 64 00 and 4096 gives 00 20, so data must stay below 16384
// bytes. The CRC is a parameter so that a test can send a wrong one over good data.
Bytes ReadBackMessage(const Bytes& data, std::uint32_t crc) {
    Bytes msg = {0xF0, m, 0x00, 0x2C, 0x60, 0x04, 0x30, 0x00, 0x00};
    msg.push_back(static_cast<std::uint8_t>(data.size() & 0x7F));
    msg.push_back(static_cast<std::uint8_t>(data.size() >> 7));
    const std::size_t at = msg.size();
    // Grow the vector before taking pointers into it: the packer and PutSeptets write through raw
    // pointers and cannot extend it. The extra 5 bytes are for the CRC, since 32 bits need five
    // groups of seven.
    msg.resize(at + PackedLength(data.size()) + 5);
    const std::size_t packed = Pack7in8(msg.data() + at, data.data(), data.size());
    PutSeptets(msg.data() + at + packed, crc, 5);
    msg.push_back(0xF7);
    return msg;
}

Bytes ReadBackMessage(const Bytes& data) {
    return ReadBackMessage(data, BlockCrc(data.data(), data.size()));
}

std::string HexBytes(const Bytes& bytes) {
    std::string text;
    // Exactly enough for two hex digits, the space and the terminating zero.
    char digits[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", b);
        text += digits;
    }
    return text;
}

// Values wrap from 255 to 0, so a ramp longer than 256 bytes repeats itself.
Bytes Ramp(std::size_t n, std::uint8_t first) {
    Bytes data(n);
    std::iota(data.begin(), data.end(), first);
    return data;
}

// GoogleTest builds a new fixture for each test, so no stored data carries over. A test that
// reaches the storing step or checks the total has to set the total first.
class DeviceMessageRulesTest : public ::testing::Test {
  protected:
    // Left uninitialised like the program's own: only what a rule wrote is read.
    std::unique_ptr<ReadBackStore> store{new ReadBackStore};

    DeviceMessageAction Apply(const Bytes& message) {
        return ApplyDeviceMessageRules(message, *store);
    }
};

// The tables' byte positions matter: byte 1 picks the maker or universal branch, byte 4 the
// command or sub-id 2, and the four tag or identity bytes sit at 6 to 9 in both replies that carry
// them. The reject cases lie at the edges of the ranges around 0x60 and 0x64. No read-back here
// gets as far as its data, so the store's total can stay unset.
TEST_F(DeviceMessageRulesTest, EachRuleInItsOrder) {
    const struct {
        const char* name;
        Bytes message;
        DeviceMessageAction expected;
    } cases[] = {
        {"empty", {}, nothing},
        {"first byte not F0", {0x90, m, 0x00, 0x00, 0x00, 0x05, 0xF7}, nothing},
        {"DeviceStatus 5", {0xF0, m, 0x00, 0x2C, 0x00, 0x05, 0xF7}, Signal(replyKind::status, 5)},
        {"DeviceStatus, any device byte",
         {0xF0, m, 0x33, 0x77, 0x00, 0x00, 0xF7},
         Signal(replyKind::status, 0)},
        {"maker 0x01 accepted", {0xF0, m, 0x00, 0x2C, 0x01, 0xF7}, Respond(Answer::makerAccept)},
        {"maker 0x04 accepted", {0xF0, m, 0x00, 0x2C, 0x04, 0xF7}, Respond(Answer::makerAccept)},
        {"maker 0x05 accepted", {0xF0, m, 0x00, 0x2C, 0x05}, Respond(Answer::makerAccept)},
        {"maker 0x02 is a status 0",
         {0xF0, m, 0x00, 0x2C, 0x02, 0xF7},
         Signal(replyKind::status, 0)},
        {"maker 0x03 does nothing", {0xF0, m, 0x00, 0x2C, 0x03, 0x11, 0xF7}, nothing},
        {"0x64 with another sub-code", {0xF0, m, 0x00, 0x2C, 0x64, 0x44, 0xF7}, nothing},
        {"0x64 0x45 boot tag",
         {0xF0, m, 0x00, 0x2C, 0x64, 0x45, 1, 2, 3, 4, 0x00, 0xF7},
         Signal(replyKind::deviceInfo, 0, {1, 2, 3, 4})},
        {"maker 0x06 rejected", {0xF0, m, 0x00, 0x2C, 0x06, 0xF7}, Respond(Answer::makerReject)},
        {"maker 0x5F rejected", {0xF0, m, 0x00, 0x2C, 0x5F, 0xF7}, Respond(Answer::makerReject)},
        {"maker 0x61 rejected", {0xF0, m, 0x00, 0x2C, 0x61, 0xF7}, Respond(Answer::makerReject)},
        {"maker 0x63 rejected", {0xF0, m, 0x00, 0x2C, 0x63, 0xF7}, Respond(Answer::makerReject)},
        {"maker 0x65 rejected", {0xF0, m, 0x00, 0x2C, 0x65, 0xF7}, Respond(Answer::makerReject)},
        {"maker 0x7F rejected", {0xF0, m, 0x00, 0x2C, 0x7F, 0xF7}, Respond(Answer::makerReject)},
        {"read-back, other sub-code",
         {0xF0, m, 0x00, 0x2C, 0x60, 0x05, 0xF7},
         Signal(replyKind::readBack, std::nullopt)},
        {"read-back 04, not 30",
         {0xF0, m, 0x00, 0x2C, 0x60, 0x04, 0x31, 0xF7},
         Signal(replyKind::readBack, 1)},
        {"Identity Request",
         {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7},
         Respond(Answer::hostIdentityReply)},
        {"Identity Reply",
         {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x41, 0x11, 0x22, 0x33, 0x44, 0, 1, 0, 0, 0xF7},
         Signal(replyKind::identity, 0, {0x11, 0x22, 0x33, 0x44})},
        {"Identity Reply, other byte 2 and 5",
         {0xF0, 0x7E, 0x10, 0x06, 0x02, m, 0x11, 0x22, 0x33, 0x44, 0xF7},
         Signal(replyKind::identity, 0, {0x11, 0x22, 0x33, 0x44})},
        {"General Information 0x03 rejected",
         {0xF0, 0x7E, 0x00, 0x06, 0x03, 0xF7},
         Respond(Answer::makerReject)},
        {"universal, not General Information", {0xF0, 0x7E, 0x00, 0x07, 0x01, 0xF7}, nothing},
        {"another manufacturer", {0xF0, 0x41, 0x00, 0x2C, 0x00, 0x05, 0xF7}, nothing},
    };
    for (const auto& c : cases) {
        // A non-fatal check, so one wrong rule is reported by name and the remaining cases still
        // run.
        EXPECT_EQ(Apply(c.message), c.expected) << c.name;
    }
}

// A message too short for the bytes its rule reads is dropped whole.
TEST_F(DeviceMessageRulesTest, TooShortForItsRuleIsDropped) {
    // Several entries stop one byte short of what their rule needs. The boot tag ends at byte 9,
    // so 9 bytes are too few, and a read-back needs both length septets, bytes 9 and 10, where the
    // entry here has only the first.
    const struct {
        const char* name;
        Bytes message;
    } cases[] = {
        {"F0 alone", {0xF0}},
        {"maker without command", {0xF0, m, 0x00, 0x2C}},
        {"DeviceStatus without status", {0xF0, m, 0x00, 0x2C, 0x00}},
        {"boot tag cut short", {0xF0, m, 0x00, 0x2C, 0x64, 0x45, 1, 2, 3}},
        {"0x64 without sub-code", {0xF0, m, 0x00, 0x2C, 0x64}},
        {"read-back without sub-code", {0xF0, m, 0x00, 0x2C, 0x60}},
        {"read-back without 30", {0xF0, m, 0x00, 0x2C, 0x60, 0x04}},
        {"read-back without length", {0xF0, m, 0x00, 0x2C, 0x60, 0x04, 0x30, 0, 0, 5}},
        {"universal without sub-id", {0xF0, 0x7E, 0x00}},
        {"universal without sub-id 2", {0xF0, 0x7E, 0x00, 0x06}},
        {"Identity Reply cut short", {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x41, 0x11, 0x22, 0x33}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Apply(c.message), nothing) << c.name;
    }

    // A read-back whose data or CRC is cut off: nothing stored, nothing signalled.
    const Bytes data = Ramp(100, 0);
    Bytes message = ReadBackMessage(data);
    message.resize(message.size() - 2);  // loses F7 and the last CRC septet
    // Gives the total a known value, so that finding it still 0 proves nothing was stored.
    store->total = 0;
    EXPECT_EQ(Apply(message), nothing);
    EXPECT_EQ(store->total, 0u);
}

// Written out by hand, so that a fault shared by our packer, CRC and septet
// code cannot pass: 80 01 FF packs to 50 00 01 7F, and its CRC 0xD592E3A1
// travels as 21 47 4B 2C 0D.
TEST_F(DeviceMessageRulesTest, ALiteralReadBackIsDecoded) {
    store->total = 0;
    // The length is 03 00. The lead byte 0x50 is binary 1010000: the top bits of 80, 01 and FF,
    // first byte in bit 6. The low seven bits follow as 00 01 7F.
    const Bytes message = {0xF0, m,    0x00, 0x2C, 0x60, 0x04, 0x30, 0x00, 0x00, 0x03, 0x00,
                           0x50, 0x00, 0x01, 0x7F, 0x21, 0x47, 0x4B, 0x2C, 0x0D, 0xF7};
    EXPECT_EQ(Apply(message), Signal(replyKind::readBack, 0));
    // Fatal, because the next line reads three bytes that only a stored block has set.
    ASSERT_EQ(store->total, 3u);
    EXPECT_EQ(Bytes(store->area.begin(), store->area.begin() + 3), (Bytes{0x80, 0x01, 0xFF}));

    Bytes wrongCrc = message;
    // Index 15 is the first CRC septet, after 11 header bytes and 4 packed ones. It turns from 21
    // into 20, still a valid septet, so only the CRC comparison can refuse the message.
    wrongCrc[15] ^= 0x01;
    EXPECT_EQ(Apply(wrongCrc), Signal(replyKind::readBack, 1));
    // Still the 3 bytes of the good message: the refused one did not move the total.
    EXPECT_EQ(store->total, 3u);
}

TEST_F(DeviceMessageRulesTest, ReadBackDataIsStoredBackToBack) {
    store->total = 0;
    const Bytes first = Ramp(100, 0);
    const Bytes second = Ramp(4096, 7);
    EXPECT_EQ(Apply(ReadBackMessage(first)), Signal(replyKind::readBack, 0));
    EXPECT_EQ(Apply(ReadBackMessage(second)), Signal(replyKind::readBack, 0));
    EXPECT_EQ(store->total, 4196u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), store->area.begin()));
    // The second block begins where the first ended, at offset 100.
    EXPECT_TRUE(std::equal(second.begin(), second.end(), store->area.begin() + 100));
}

TEST_F(DeviceMessageRulesTest, ReadBackWithAWrongCrcDoesNotAdvance) {
    store->total = 0;
    const Bytes data = Ramp(100, 0);
    // Flipping one bit guarantees a mismatch whatever the true CRC is.
    const std::uint32_t wrong = BlockCrc(data.data(), data.size()) ^ 1;
    EXPECT_EQ(Apply(ReadBackMessage(data, wrong)), Signal(replyKind::readBack, 1));
    EXPECT_EQ(store->total, 0u);
}

TEST_F(DeviceMessageRulesTest, ReadBackThatWouldNotFitWritesNothing) {
    const std::size_t room = 50;
    // Leaves 50 free bytes for a block of 100 whose CRC is correct, so lack of room is the only
    // ground for refusal.
    store->total = store->area.size() - room;
    // The marker 0xA5 is 165, and the refused ramp holds only 0 to 99, so any byte written there
    // would show.
    std::fill(store->area.end() - room, store->area.end(), std::uint8_t{0xA5});
    EXPECT_EQ(Apply(ReadBackMessage(Ramp(100, 0))), Signal(replyKind::readBack, 1));
    EXPECT_EQ(store->total, store->area.size() - room);
    EXPECT_TRUE(std::all_of(store->area.end() - room, store->area.end(),
                            [](std::uint8_t b) { return b == 0xA5; }));
    // Data that exactly fills the area is still taken.
    EXPECT_EQ(Apply(ReadBackMessage(Ramp(room, 1))), Signal(replyKind::readBack, 0));
    // The total may equal the size of the area, which makes the limit inclusive.
    EXPECT_EQ(store->total, store->area.size());
}

// The input thread leaves a message to the timer exactly when the rules
// would send an answer to it: for every command code and sub-id, and for
// every shorter piece of such a message.
TEST_F(DeviceMessageRulesTest, AnswerCheckAgreesWithTheRules) {
    std::vector<Bytes> messages;
    // Codes stop at 0x7F because data bytes in a system exclusive message have the top bit clear.
    // The code is tried in turn as command, sub-id 2, second byte and first byte. In that last
    // place it can never be F0, so none of those messages should get an answer.
    for (int code = 0; code < 0x80; ++code) {
        const auto c = static_cast<std::uint8_t>(code);
        messages.push_back({0xF0, m, 0x00, 0x2C, c, 0x45, 0x30, 1, 2, 3, 4, 0xF7});
        messages.push_back({0xF0, m, 0x00, 0x2C, c, 0x04, 0x30, 0, 0, 0, 0, 0xF7});
        messages.push_back({0xF0, 0x7E, 0x00, 0x06, c, 0x41, 0x11, 0x22, 0x33, 0x44, 0xF7});
        messages.push_back({0xF0, 0x7E, 0x00, 0x07, c, 0xF7});
        messages.push_back({0xF0, c, 0x00, 0x06, 0x01, 0xF7});
        messages.push_back({c, m, 0x00, 0x2C, 0x01, 0xF7});
    }
    messages.push_back(ReadBackMessage(Ramp(100, 0)));
    for (const Bytes& whole : messages) {
        // Runs from the empty message up to and including the whole one.
        for (std::size_t length = 0; length <= whole.size(); ++length) {
            const Bytes message(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            // Gives each piece the whole area to itself, so earlier read-backs cannot use up the
            // room.
            store->total = 0;
            const bool answers = Apply(message).answer != Answer::none;
            EXPECT_EQ(RulesAnswerDevice(message), answers) << HexBytes(message);
        }
    }
}

}  // namespace
}  // namespace updater
