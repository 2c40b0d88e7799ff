// The BOOT section is skipped only on the tag the device reported in this run,
// and never written on a guess.
#include <gtest/gtest.h>

#include "PackageBuilder.h"
#include "UpdateHarness.h"
#include "update/UnmatchedBootTag.h"

namespace updater::testing {
namespace {

using emulator::Fault;
using emulator::MessageKind;

constexpr std::uint32_t bootAddress = 0x8000;
const BootTag deviceTag = {0x11, 0x22, 0x33, 0x44};

// INFO, MAIN and a BOOT section whose last four bytes are the device's tag;
// each section's payload follows its 256-byte header.
const std::vector<PayloadPlacement> layoutWithBoot = {
    {512, 4096, 0x149000}, {4864, 3000, bootAddress}, {8120, 6000, 0x68000}};

const Bytes& PackageWithBoot() {
    static const Bytes package = [] {
        Bytes boot(3000, 0x5A);
        std::copy(deviceTag.begin(), deviceTag.end(), boot.end() - 4);
        packaging::PackageSource source;
        source.sections = {
            {0, Bytes(4096, 0x01), 0x149000, std::nullopt, std::nullopt},
            {1, boot, bootAddress, std::nullopt, std::nullopt},
            {4, Bytes(6000, 0x02), 0x68000, std::nullopt, std::nullopt},
        };
        return packaging::BuildPackage(source).bytes;
    }();
    return package;
}

TEST(BootTag, BootIsWrittenOnlyOnTheTagReportedInThisRun) {
    HarnessOptions options;
    options.package = [] { return std::span<const std::uint8_t>(PackageWithBoot()); };
    options.layout = layoutWithBoot;
    UpdateHarness harness(options);
    ASSERT_TRUE(harness.device.SetBootTag(deviceTag));
    harness.device.FillFlash(0x00);

    // The device reports the tag: BOOT is left alone.
    harness.RunUpdate();
    EXPECT_EQ(harness.context.StatusText(), "Version update completed.");
    EXPECT_EQ(harness.context.stepCount, 4);
    EXPECT_EQ(harness.Received(MessageKind::eraseRange), 2u);
    EXPECT_EQ(harness.ReadFlash(bootAddress, 3000), Bytes(3000, 0x00));

    // The device reports another tag: BOOT is written.
    ASSERT_TRUE(harness.device.SetBootTag({0x11, 0x22, 0x33, 0x45}));
    harness.device.Received().Clear();
    harness.device.SetMode(emulator::DeviceMode::update);
    harness.RunUpdate();
    EXPECT_EQ(harness.context.stepCount, 6);
    EXPECT_EQ(harness.Received(MessageKind::eraseRange), 3u);
    EXPECT_TRUE(harness.FlashHoldsPackage());
}

// Without the device's tag nothing tells whether BOOT must be written, and the
// last run's tag must not count: the run stops before anything is erased.
TEST(BootTag, AFailedQueryWithABootSectionEndsBeforeAnythingIsErased) {
    const struct {
        const char* name;
        Fault fault;
    } cases[] = {
        {"unanswered", Fault::Drop(MessageKind::queryDeviceInfo)},
        {"refused", Fault::Refuse(MessageKind::queryDeviceInfo, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HarnessOptions options;
        options.package = [] { return std::span<const std::uint8_t>(PackageWithBoot()); };
    options.layout = layoutWithBoot;
        UpdateHarness harness(options);
        ASSERT_TRUE(harness.device.SetBootTag(deviceTag));
        harness.RunUpdate();  // leaves the device's tag in the program's storage
        ASSERT_EQ(harness.context.StatusText(), "Version update completed.");
        harness.device.FillFlash(0x3C);
        harness.device.Received().Clear();
        harness.device.SetMode(emulator::DeviceMode::update);
        harness.device.AddFault(c.fault);
        harness.RunUpdate();

        EXPECT_EQ(harness.ErrorBoxes(), std::vector<std::string>{"Transfer error occurred."});
        EXPECT_EQ(harness.ReceivedKinds(),
                  (std::vector<MessageKind>{MessageKind::identityRequest, MessageKind::openSession,
                                            MessageKind::queryDeviceInfo}));
        EXPECT_EQ(harness.ReadFlash(0x149000, 4096), Bytes(4096, 0x3C));
        EXPECT_EQ(harness.ReadFlash(bootAddress, 3000), Bytes(3000, 0x3C));
    }
}

TEST(BootTag, TheStandInTagDiffersFromEveryByteOfBoots) {
    const Bytes& package = PackageWithBoot();
    EXPECT_EQ(UnmatchedBootTag(package.data(), package.size()), (BootTag{0xEE, 0xDD, 0xCC, 0xBB}));
    // A directory that does not fit, or a BOOT entry that points outside the
    // package, gives zeros and reads nothing out of bounds.
    EXPECT_EQ(UnmatchedBootTag(package.data(), 100), BootTag{});
    Bytes broken = package;
    broken[104 + 20 + 4] = 0xFF;  // BOOT's section offset far past the end
    broken[104 + 20 + 7] = 0x7F;
    EXPECT_EQ(UnmatchedBootTag(broken.data(), broken.size()), BootTag{});
}

}  // namespace
}  // namespace updater::testing
