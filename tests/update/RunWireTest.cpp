// Whole runs read off the wire as the device received them: what the host
// puts into its messages and when it sends them. The device decodes with
// encoders of its own, so a fault in the host's encoders shows up here.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "PackageBuilder.h"
#include "PackageResource.h"
#include "UpdateHarness.h"
#include "emulator/DeviceMessages.h"
#include "protocol/DeviceConstants.h"

namespace updater::testing {
namespace {

using emulator::Fault;
using emulator::MessageKind;
using emulator::ReceivedMessage;
using namespace std::chrono_literals;

// INFO and a MAIN of two blocks and a bit, at `versionCode`.
Bytes SmallPackage(std::uint8_t versionCode) {
    Bytes main(2 * 4096 + 100);
    for (std::size_t i = 0; i < main.size(); ++i) {
        main[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    packaging::PackageSource source;
    source.versionCode = versionCode;
    source.sections = {
        {0, Bytes(4096, 0x11), 0x149000, std::nullopt, std::nullopt},
        {4, main, 0x68000, std::nullopt, std::nullopt},
    };
    return packaging::BuildPackage(source).bytes;
}
// Its payloads follow their 256-byte section headers.
const std::vector<PayloadPlacement> smallPackageLayout = {{512, 4096, 0x149000},
                                                          {4864, 2 * 4096 + 100, 0x68000}};

std::vector<ReceivedMessage> OfKind(const UpdateHarness& harness, MessageKind kind) {
    std::vector<ReceivedMessage> found;
    for (auto& message : harness.device.Received().Snapshot()) {
        if (message.kind == kind) {
            found.push_back(std::move(message));
        }
    }
    return found;
}

void ExpectCompleted(const UpdateHarness& harness) {
    EXPECT_EQ(harness.ErrorBoxes(), std::vector<std::string>{});
    EXPECT_EQ(harness.context.StatusText(), "Version update completed.");
    EXPECT_TRUE(harness.FlashHoldsPackage());
}

TEST(RunWire, CheckVersionCarriesTheVersionCodeAsTwoSeptets) {
    static const Bytes version200 = SmallPackage(200);
    const struct {
        const char* name;
        PackageLookup package;
        std::vector<PayloadPlacement> layout;
        std::uint8_t low;
        std::uint8_t high;
    } cases[] = {
        {"embedded package, version 1", FindPackageResource, embeddedPackageLayout, 0x01, 0x00},
        {"built package, version 200", [] { return std::span<const std::uint8_t>(version200); },
         smallPackageLayout, 0x48, 0x01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HarnessOptions options;
        options.package = c.package;
        options.layout = c.layout;
        UpdateHarness harness(options);
        harness.RunUpdate();
        ExpectCompleted(harness);
        const auto checks = OfKind(harness, MessageKind::checkVersion);
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_EQ(checks[0].bytes, (Bytes{0xF0, makerId, 0x00, 0x2C, 0x12, c.low, c.high, 0xF7}));
    }
}

TEST(RunWire, EveryMakerCommandCarriesTheFirstByteOfTheAcceptedIdentity) {
    // Four different bytes: taking any other byte of the identity shows.
    const DeviceIdentity identity = supportedIdentities[1];
    ASSERT_EQ(std::set<std::uint8_t>(identity.begin(), identity.end()).size(), 4u);
    UpdateHarness harness;
    ASSERT_TRUE(harness.device.SetIdentity(identity));
    harness.RunUpdate();
    ExpectCompleted(harness);

    std::size_t makerCommands = 0;
    std::vector<MessageKind> wrongByte;
    for (const auto& message : harness.device.Received().Snapshot()) {
        if (message.bytes.size() > 4 && message.bytes[1] == makerId) {
            ++makerCommands;
            if (message.bytes[3] != identity[0]) {
                wrongByte.push_back(message.kind);
            }
        }
    }
    // OpenSession to StartUpdate, two erases, 226 blocks, FinishUpdate.
    EXPECT_EQ(makerCommands, 4u + 2u + 226u + 1u);
    EXPECT_EQ(wrongByte, std::vector<MessageKind>{});
}

// Arrival times at the device. Each pause lies wholly between the two
// arrivals measured, so the gap can only be longer; the pauses differ so
// that one cannot stand in for another.
TEST(RunWire, PausesBetweenMessagesAreKept) {
    static const Bytes package = SmallPackage(1);
    HarnessOptions options;
    options.package = [] { return std::span<const std::uint8_t>(package); };
    options.layout = smallPackageLayout;
    options.timing.resendPause = 50ms;
    options.timing.pauseBeforePlan = 60ms;
    options.timing.pauseBeforeCompleted = 70ms;
    UpdateHarness harness(options);
    harness.device.AddFault(Fault::Refuse(MessageKind::eraseRange, 9).At(1));
    harness.device.AddFault(Fault::Refuse(MessageKind::writeBlock, 9).At(2));
    harness.RunUpdate();
    const auto ended = std::chrono::steady_clock::now();  // after the completion text
    ExpectCompleted(harness);

    const auto start = OfKind(harness, MessageKind::startUpdate);
    const auto erases = OfKind(harness, MessageKind::eraseRange);
    const auto blocks = OfKind(harness, MessageKind::writeBlock);
    const auto finish = OfKind(harness, MessageKind::finishUpdate);
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(erases.size(), 3u);  // INFO twice, MAIN
    ASSERT_EQ(blocks.size(), 5u);  // MAIN's three with the second twice, INFO
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(erases[1].bytes, erases[0].bytes) << "the refused erase is sent again";
    EXPECT_EQ(blocks[2].bytes, blocks[1].bytes) << "the refused block is sent again";

    const auto slack = 1ms;  // clock granularity only
    const struct {
        const char* name;
        std::chrono::steady_clock::duration gap;
        std::chrono::milliseconds pause;
    } gaps[] = {
        {"StartUpdate to the first EraseRange", erases[0].time - start[0].time,
         options.timing.pauseBeforePlan},
        {"refused EraseRange to its resend", erases[1].time - erases[0].time,
         options.timing.resendPause},
        {"refused WriteBlock to its resend", blocks[2].time - blocks[1].time,
         options.timing.resendPause},
        {"FinishUpdate to the completion text", ended - finish[0].time,
         options.timing.pauseBeforeCompleted},
    };
    for (const auto& g : gaps) {
        EXPECT_GE(g.gap, g.pause - slack)
            << g.name << ": "
            << std::chrono::duration_cast<std::chrono::microseconds>(g.gap).count() << " us";
    }
}

// While the host waits for the third block's acknowledgement, the device asks
// who the host is and sends a maker command of its own. The host answers both
// and carries on as if nothing happened.
TEST(RunWire, DeviceMessagesDuringTheTransferLeaveTheRunUndisturbed) {
    UpdateHarness harness;
    ASSERT_TRUE(harness.device.SetIdentity(supportedIdentities[1]));
    harness.device.FillFlash(0x00);
    const Bytes request = emulator::BuildDeviceIdentityRequest(0x7F);
    const Bytes command = emulator::BuildMakerCommand(0x2C, 0x01, {});
    harness.device.AddFault(Fault::Interject(MessageKind::writeBlock, request).At(3));
    harness.device.AddFault(Fault::Interject(MessageKind::writeBlock, command).At(3));
    harness.RunUpdate();
    ExpectCompleted(harness);

    std::vector<MessageKind> wire = {MessageKind::identityRequest, MessageKind::openSession,
                                     MessageKind::queryDeviceInfo, MessageKind::checkVersion,
                                     MessageKind::startUpdate,     MessageKind::eraseRange,
                                     MessageKind::eraseRange};
    wire.insert(wire.end(), 3, MessageKind::writeBlock);
    wire.push_back(MessageKind::identityReply);
    wire.push_back(MessageKind::makerAck);
    wire.insert(wire.end(), 226 - 3, MessageKind::writeBlock);
    wire.push_back(MessageKind::finishUpdate);
    ASSERT_EQ(harness.ReceivedKinds(), wire);

    const auto log = harness.device.Received().Snapshot();
    // The accepted identity, then "1000".
    EXPECT_EQ(log[10].bytes, (Bytes{0xF0, 0x7E, 0x00, 0x06, 0x02, makerId, 0x2C, 0x01, 0x0F, 0x00,
                                    0x31, 0x30, 0x30, 0x30, 0xF7}));
    EXPECT_EQ(log[11].bytes, (Bytes{0xF0, makerId, 0x00, 0x2C, 0x00, 0x00, 0xF7})) << "accepted";
}

}  // namespace
}  // namespace updater::testing
