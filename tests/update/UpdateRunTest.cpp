/*
 * Drives whole update runs against an emulated device and checks them from several sides: the
 * messages the device received, the calls the run made on its context, and the flash read back
 * afterwards. CompleteRunCalls builds the expected calls from the same region constants that the
 * wire and flash checks use, so these must agree with the embedded package's layout. Package
 * source, device identity and run flags are set on the harness before RunUpdate, and results are
 * read once it has returned.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "PackageResource.h"
#include "UpdateHarness.h"
#include "protocol/Septets.h"

namespace updater::testing {
namespace {

using emulator::MessageKind;
using Kind = ContextCall::Kind;

// INFO starts right where MAIN ends: 0x68000 + 921,600 (0xE1000) = 0x149000. In blocks of 4,096
// bytes MAIN takes 225 and INFO one.
constexpr std::uint32_t mainAddress = 0x68000;
constexpr std::uint32_t mainLength = 921'600;
constexpr std::uint32_t infoAddress = 0x149000;
constexpr std::uint32_t infoLength = 4'096;

// Every call a complete update of the embedded package makes on the context.
std::vector<ContextCall> CompleteRunCalls() {
    // The test compares this list as one exact sequence, so an extra, missing or reordered call
    // fails it.
    std::vector<ContextCall> calls = {
        {Kind::runControlsDisabled, "", 0},
        {Kind::statusText, "", 0},
        {Kind::stepCounterText, "0/4", 0},
    };
    const auto step = [&](const char* text) { calls.push_back({Kind::stepCounterText, text, 0}); };
    // These calls carry no address, so erasing INFO and erasing MAIN look the same here; only the
    // received messages tell their order.
    const auto erase = [&] {
        calls.push_back({Kind::progressRange, "", 10});
        calls.push_back({Kind::progressPosition, "", 1});
        calls.push_back({Kind::statusText, "Erasing Flash memory.", 0});
        calls.push_back({Kind::progressPosition, "", 10});
    };
    // Before a block the text gives the bytes done so far; after it the position moves to the
    // block's end. INFO's one block gives range 4096, text 0 of 4096, position 4096, text 4096 of
    // 4096.
    const auto write = [&](std::uint32_t length) {
        calls.push_back({Kind::progressRange, "", length});
        for (std::uint32_t done = 0; done < length; done += 4096) {
            calls.push_back(
                {Kind::statusText, FormatText(TextId::dataTransmit, {done, length}), 0});
            calls.push_back({Kind::progressPosition, "", std::min(done + 4096, length)});
        }
        // The loop's last text is still one block short, 917,504 of 921,600 for MAIN, so a closing
        // text shows the full length.
        calls.push_back({Kind::statusText, FormatText(TextId::dataTransmit, {length, length}), 0});
    };
    step("1/4");
    erase();
    step("2/4");
    erase();
    step("3/4");
    write(mainLength);
    step("4/4");  // the empty row between MAIN and INFO
    step("4/4");
    write(infoLength);
    // Rows 0 to 4 are the two erases, MAIN, the empty row and INFO. The 13 rows left, 5 to 17, do
    // no work but still repeat the counter.
    for (int row = 5; row < 18; ++row) {
        step("4/4");
    }
    calls.push_back({Kind::statusText, "Version update completed.", 0});
    calls.push_back({Kind::restoreControls, "", 0});
    calls.push_back({Kind::enableExecute, "", 0});
    return calls;
}

// The address sits at byte 5 of the message, as it does in an erase request, where the length
// follows at byte 10. No size is checked here, so the caller must pass a message that reaches past
// the address.
std::uint32_t Address(const Bytes& writeBlock) {
    return JoinSeptets(writeBlock.data() + 5);
}

// A run after one with a longer package must not see that package's tail.
TEST(UpdateRun, ImageBufferHoldsOnlyTheCurrentPackage) {
    const Bytes longer(FindPackageResource().size() + 5000, 0xA5);  // not a valid package
    bool firstRun = true;
    HarnessOptions options;
    // firstRun is captured by reference, so clearing it between the runs switches the same harness
    // to the embedded package.
    options.package = [&]() -> std::span<const std::uint8_t> {
        return firstRun ? std::span<const std::uint8_t>(longer) : FindPackageResource();
    };
    UpdateHarness harness(options);
    harness.RunUpdate();
    EXPECT_EQ(harness.ErrorBoxes(), std::vector<std::string>{"Illegal device connected."});

    firstRun = false;
    harness.RunUpdate();
    EXPECT_EQ(harness.context.StatusText(), "Version update completed.");
    const auto& image = harness.storage.imageBuffer;
    const std::size_t end = FindPackageResource().size();
    EXPECT_TRUE(
        std::equal(FindPackageResource().begin(), FindPackageResource().end(), image.begin()));
    // The 5,000 bytes past the embedded package held 0xA5 if the first run's image had stayed;
    // they must read zero.
    EXPECT_TRUE(std::all_of(image.begin() + end, image.begin() + longer.size(),
                            [](std::uint8_t b) { return b == 0; }));
}

TEST(UpdateRun, EmbeddedPackageEndToEnd) {
    UpdateHarness harness;
    // A known fill before the run means that matching data read back later was put there by the
    // run.
    harness.device.FillFlash(0x00);
    harness.RunUpdate();

    std::vector<MessageKind> wire = {MessageKind::identityRequest, MessageKind::openSession,
                                     MessageKind::queryDeviceInfo, MessageKind::checkVersion,
                                     MessageKind::startUpdate,     MessageKind::eraseRange,
                                     MessageKind::eraseRange};
    // 225 blocks for MAIN and one for INFO.
    wire.insert(wire.end(), 226, MessageKind::writeBlock);
    wire.push_back(MessageKind::finishUpdate);
    ASSERT_EQ(harness.ReceivedKinds(), wire);

    // Erase INFO, erase MAIN, MAIN block by block, INFO last.
    const auto received = harness.device.Received().Snapshot();
    // The fixed indexes below reach 232, so a shorter snapshot has to end the test here.
    ASSERT_EQ(received.size(), wire.size());
    EXPECT_EQ(JoinSeptets(received[5].bytes.data() + 5), infoAddress);
    EXPECT_EQ(JoinSeptets(received[5].bytes.data() + 10), infoLength);
    EXPECT_EQ(JoinSeptets(received[6].bytes.data() + 5), mainAddress);
    EXPECT_EQ(JoinSeptets(received[6].bytes.data() + 10), mainLength);
    // Messages 0 to 6 come before the first block, so MAIN fills 7 to 231, its last block at
    // 0x148000, and INFO's block is 232.
    for (std::size_t block = 0; block < 225; ++block) {
        EXPECT_EQ(Address(received[7 + block].bytes), mainAddress + 4096 * block);
        EXPECT_EQ(received[7 + block].bytes.size(), 4700u);
    }
    EXPECT_EQ(Address(received[232].bytes), infoAddress);

    EXPECT_EQ(harness.context.Calls(), CompleteRunCalls());
    EXPECT_EQ(harness.context.updateBusy.load(), 0);
    EXPECT_FALSE(harness.context.awaitingRestart.load());
    EXPECT_FALSE(harness.context.ControlState().execute);
    EXPECT_TRUE(harness.context.ControlState().lists);
    EXPECT_EQ(harness.context.stepCount, 4);

    // In the package INFO's data comes first, at byte 512, and MAIN's at 4864, the reverse of
    // their order in flash.
    EXPECT_EQ(harness.ReadFlash(mainAddress, mainLength),
              Bytes(FindPackageResource().begin() + 4864,
                    FindPackageResource().begin() + 4864 + mainLength));
    EXPECT_EQ(harness.ReadFlash(infoAddress, infoLength),
              Bytes(FindPackageResource().begin() + 512,
                    FindPackageResource().begin() + 512 + infoLength));
    EXPECT_TRUE(harness.FlashHoldsPackage());
}

// What the run tells beyond the window's controls: the device as it found
// it, and the whole plan's bytes, which only grow and end at the plan's total.
TEST(UpdateRun, TellsTheDeviceAndTheWholePlansBytes) {
    UpdateHarness harness;
    const DeviceIdentity identity = supportedIdentities[1];
    ASSERT_TRUE(harness.device.SetIdentity(identity));
    harness.RunUpdate();
    ASSERT_EQ(harness.Ending(), RunEnding::completed);

    const std::optional<DeviceFacts> facts = harness.context.Facts();
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->identity, identity);
    EXPECT_TRUE(facts->bootTag.has_value());
    // 921,600 + 4,096 = 925,696 bytes; erases add nothing to the total.
    EXPECT_EQ(facts->planBytes, std::uint64_t{mainLength + infoLength});
    EXPECT_EQ(facts->stepCount, 4);

    const std::vector<RunProgress> reports = harness.context.ProgressReports();
    ASSERT_FALSE(reports.empty());
    std::uint64_t last = 0;
    for (const RunProgress& report : reports) {
        EXPECT_EQ(report.planBytesTotal, facts->planBytes);
        EXPECT_GE(report.planBytesDone, last) << "the whole plan's bytes never go back";
        // Position and high belong to the current progress range, which starts anew with a step,
        // unlike the plan's byte count.
        EXPECT_LE(report.position, report.high);
        last = report.planBytesDone;
    }
    EXPECT_EQ(last, facts->planBytes);
}

// Asked to stop before StartUpdate, the run asks what an update asks first
// and nothing more.
TEST(UpdateRun, ACheckStopsBeforeTheStartAndWritesNothing) {
    UpdateHarness harness;
    harness.run.checkOnly = true;
    harness.RunUpdate();
    EXPECT_EQ(harness.Ending(), RunEnding::checked);
    EXPECT_EQ(harness.Received(MessageKind::checkVersion), 1u);
    EXPECT_EQ(harness.Received(MessageKind::startUpdate), 0u);
    EXPECT_EQ(harness.Received(MessageKind::eraseRange), 0u);
    // The facts are told before StartUpdate, so a check delivers them too.
    EXPECT_TRUE(harness.context.Facts().has_value());
}

}  // namespace
}  // namespace updater::testing
