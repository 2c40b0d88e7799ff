// Replies that come after their wait has given up, or that answer no command,
// are never taken for the reply to a later command.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "UpdateHarness.h"
#include "protocol/Septets.h"

namespace updater::testing {
namespace {

using emulator::Fault;
using emulator::MessageKind;
using emulator::VersionPolicy;
using namespace std::chrono_literals;

std::vector<std::uint32_t> BlockAddresses(const UpdateHarness& h) {
    std::vector<std::uint32_t> addresses;
    for (const auto& message : h.device.Received().Snapshot()) {
        if (message.kind == MessageKind::writeBlock) {
            addresses.push_back(JoinSeptets(message.bytes.data() + 5));
        }
    }
    return addresses;
}

// MAIN's blocks, then INFO's one block, with the `repeated` blocks sent twice.
std::vector<std::uint32_t> BlocksWithRepeats(std::vector<std::uint32_t> repeated) {
    std::vector<std::uint32_t> addresses;
    for (std::uint32_t block = 0; block < 225; ++block) {
        addresses.push_back(0x68000 + 4096 * block);
        if (std::find(repeated.begin(), repeated.end(), block) != repeated.end()) {
            addresses.push_back(addresses.back());
        }
    }
    addresses.push_back(0x149000);
    return addresses;
}

TEST(LateReply, ABlockAcknowledgedAfterItsLimitIsNotTakenForTheNextBlock) {
    const struct {
        const char* name;
        std::chrono::milliseconds resendPause;
    } cases[] = {
        // The acknowledgement arrives halfway through the pause.
        {"during the resend pause", 100ms},
        // It arrives once the block has been sent again and acknowledged.
        {"after the block was sent again", 10ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HarnessOptions options;
        options.timing.writeBlockLimit = 100ms;
        options.timing.resendPause = c.resendPause;
        UpdateHarness harness(options);
        // Each block keeps the device busy for a while, so that its
        // acknowledgement comes after the host has looked for one.
        harness.device.SetFlashTiming(
            {std::chrono::nanoseconds(0), std::chrono::nanoseconds(1000)});
        // Block 4's acknowledgement comes 150 ms late. Block 5 is then refused
        // once, 60 ms late: taken for block 5, the late acknowledgement would
        // shift every reply after it by one, and block 5 would never be written.
        harness.device.AddFault(Fault::DelayReply(MessageKind::writeBlock, 150ms).At(5));
        harness.device.AddFault(Fault::Refuse(MessageKind::writeBlock, 6).At(7));
        harness.device.AddFault(Fault::DelayReply(MessageKind::writeBlock, 60ms).At(7));
        harness.RunUpdate();

        EXPECT_TRUE(harness.ErrorBoxes().empty());
        EXPECT_EQ(harness.context.StatusText(), "Version update completed.");
        EXPECT_EQ(BlockAddresses(harness), BlocksWithRepeats({4, 5}));
        EXPECT_TRUE(harness.FlashHoldsPackage());
    }
}

// However late an acknowledgement comes, it is never counted for a later
// block: a block the device refuses later on is sent again, and the run does
// not complete over a block that was never written.
TEST(LateReply, AnAcknowledgementLaterThanTwiceItsLimitIsNeverTakenForALaterBlock) {
    for (const int limits : {2, 5, 12}) {
        SCOPED_TRACE(std::to_string(limits) + " and a half block limits late");
        HarnessOptions options;
        UpdateHarness harness(options);
        // A block keeps the device busy about 4 ms, as a NOR flash would.
        harness.device.SetFlashTiming(
            {std::chrono::nanoseconds(0), std::chrono::nanoseconds(1000)});
        const auto delay = options.timing.writeBlockLimit * limits +
                           options.timing.writeBlockLimit / 2;
        harness.device.AddFault(Fault::DelayReply(MessageKind::writeBlock, delay).At(5));
        harness.device.AddFault(Fault::CorruptReceived(MessageKind::writeBlock).At(150));
        harness.RunUpdate();

        EXPECT_TRUE(harness.ErrorBoxes().empty());
        EXPECT_EQ(harness.context.StatusText(), "Version update completed.");
        EXPECT_TRUE(harness.FlashHoldsPackage());
        EXPECT_EQ(harness.context.replyEvent.Owed(), 0u);
        // Every block arrived intact at least once: the corrupted one was sent again.
        const auto addresses = BlockAddresses(harness);
        EXPECT_EQ(std::set<std::uint32_t>(addresses.begin(), addresses.end()).size(), 226u);
        EXPECT_GT(addresses.size(), 226u + 1);
    }
}

TEST(LateReply, ALateDeviceInfoIsNotTheDevicesAcceptanceOfTheVersion) {
    const struct {
        const char* name;
        std::function<void(UpdateHarness&)> checkVersionAnswer;
    } cases[] = {
        {"CheckVersion unanswered",
         [](UpdateHarness& h) { h.device.AddFault(Fault::Drop(MessageKind::checkVersion)); }},
        {"CheckVersion refused after the late reply",
         [](UpdateHarness& h) {
             h.device.SetVersionPolicy(VersionPolicy::refuseAll, 0);
             h.device.AddFault(Fault::DelayReply(MessageKind::checkVersion, 250ms));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HarnessOptions options;
        options.timing.deviceInfoLimit = 50ms;
        options.timing.versionLimit = 400ms;
        UpdateHarness harness(options);
        // Answered only when CheckVersion is already under way.
        harness.device.AddFault(Fault::DelayReply(MessageKind::queryDeviceInfo, 150ms));
        c.checkVersionAnswer(harness);
        harness.RunUpdate();

        EXPECT_EQ(harness.ErrorBoxes(),
                  std::vector<std::string>{"Cannot be updated to this version."});
        EXPECT_EQ(harness.Received(MessageKind::startUpdate), 0u);
    }
}

TEST(LateReply, ReadBackDataDoesNotAcknowledgeABlock) {
    HarnessOptions options;
    options.timing.writeBlockLimit = 300ms;
    UpdateHarness harness(options);
    // Block 2's answer comes after its limit, once the block has been sent again.
    harness.device.AddFault(Fault::DelayReply(MessageKind::writeBlock, 450ms).At(3));
    harness.StartUpdate();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (harness.Received(MessageKind::writeBlock) < 3 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(harness.Received(MessageKind::writeBlock), 3u);
    // A correct read-back, which the dispatcher decodes with status 0.
    ASSERT_TRUE(harness.device.SendReadBackData(Bytes(100, 0x42)));
    harness.JoinUpdate();

    EXPECT_EQ(BlockAddresses(harness), BlocksWithRepeats({2}));
    EXPECT_TRUE(harness.FlashHoldsPackage());
}

}  // namespace
}  // namespace updater::testing
