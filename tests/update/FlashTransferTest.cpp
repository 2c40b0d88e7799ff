// Erase and transfer operations called on their own, against the emulated
// device once it has accepted StartUpdate.
#include <gtest/gtest.h>

#include "UpdateHarness.h"
#include "update/CommandExchange.h"
#include "update/DeviceQueries.h"
#include "update/FlashTransfer.h"
#include "protocol/HostMessages.h"
#include "protocol/Septets.h"

namespace updater::testing {
namespace {

using emulator::MessageKind;

// Every test starts with a device that has accepted StartUpdate and with an empty record of
// received messages.
class FlashTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        harness.storage.activeIdentity.Store(supportedIdentities[0]);
        auto& buffer = harness.storage.transmitBuffer;
        const std::size_t length = BuildStartUpdate(buffer.data(), supportedIdentities[0][0]);
        // Exchange is given only a length, so the message has to be in the transmit buffer
        // beforehand. If this fails, GoogleTest skips the test body, and no test runs against a
        // device that is not ready.
        ASSERT_TRUE(Exchange(harness.run, length, replyKind::status,
                             harness.run.timing.startUpdateLimit)
                        .Succeeded());
        // Removes the StartUpdate message, so that tests count only what they caused.
        harness.device.Received().Clear();
    }

    std::vector<Bytes> Received(MessageKind kind) const {
        std::vector<Bytes> messages;
        for (const auto& message : harness.device.Received().Snapshot()) {
            if (message.kind == kind) {
                messages.push_back(message.bytes);
            }
        }
        return messages;
    }

    UpdateHarness harness;
};

// The cases mark the edges of the split. Length 0 still sends one empty block, 5000 leaves a short
// block of 904, and 8192 gives two full blocks with no empty one after them.
TEST_F(FlashTransferTest, WriteFlashSplitsARangeIntoBlocks) {
    const struct {
        std::uint32_t length;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;  // offset, length
    } cases[] = {
        {0, {{0, 0}}},
        {5000, {{0, 4096}, {4096, 904}}},
        {8192, {{0, 4096}, {4096, 4096}}},
    };
    Bytes data(8192);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        harness.device.Received().Clear();
        PlanTally tally{0, c.length};
        EXPECT_EQ(WriteFlash(harness.run, tally, 0x10000, c.length, data.data()), std::nullopt);
        const auto sent = Received(MessageKind::writeBlock);
        ASSERT_EQ(sent.size(), c.blocks.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            // The address takes five septets from byte 5 and the length two from byte 10. For 904
            // those two are 08 07, as 7 * 128 + 8 is 904.
            EXPECT_EQ(JoinSeptets(sent[i].data() + 5), 0x10000 + c.blocks[i].first);
            EXPECT_EQ(JoinTwoSeptets(sent[i].data() + 10), c.blocks[i].second);
            EXPECT_EQ(sent[i].size(), WriteBlockLength(c.blocks[i].second));
        }
        // Calls pile up over the cases, so only the latest one belongs to this case.
        EXPECT_EQ(harness.context.CallsOf(ContextCall::Kind::progressRange).back().value, c.length);
        EXPECT_EQ(harness.context.StatusText(),
                  FormatText(TextId::dataTransmit, {c.length, c.length}));
    }
    // The last case wrote all 8192 bytes, so the whole range can be compared here.
    EXPECT_EQ(harness.ReadFlash(0x10000, data.size()), data);
}

// The low seven bits go first: 200 is 1 * 128 + 72, sent as 48 01. Codes above 127 would not fit
// in one data byte.
TEST_F(FlashTransferTest, ConfirmVersionCarriesTheCodeAsTwoSeptets) {
    const struct {
        std::uint8_t versionCode;
        std::uint8_t low;
        std::uint8_t high;
    } cases[] = {{1, 0x01, 0x00}, {200, 0x48, 0x01}, {255, 0x7F, 0x01}};
    for (const auto& c : cases) {
        harness.device.Received().Clear();
        EXPECT_EQ(ConfirmVersion(harness.run, c.versionCode), 0);
        const auto sent = Received(MessageKind::checkVersion);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0][5], c.low);
        EXPECT_EQ(sent[0][6], c.high);
    }
}

TEST_F(FlashTransferTest, ReadDeviceInfoWritesTheTagOnlyOnSuccess) {
    ASSERT_TRUE(harness.device.SetBootTag({0x11, 0x22, 0x33, 0x44}));
    BootTag tag{9, 9, 9, 9};
    EXPECT_EQ(ReadDeviceInfo(harness.run, tag), 0);
    EXPECT_EQ(tag, (BootTag{0x11, 0x22, 0x33, 0x44}));

    // With the query dropped no reply comes, so the call ends with -1 instead of a device status.
    harness.device.AddFault(emulator::Fault::Drop(MessageKind::queryDeviceInfo));
    // The nines stand for the caller's old value, which a failed read must leave alone.
    BootTag untouched{9, 9, 9, 9};
    EXPECT_EQ(ReadDeviceInfo(harness.run, untouched), -1);
    EXPECT_EQ(untouched, (BootTag{9, 9, 9, 9}));
}

}  // namespace
}  // namespace updater::testing
