// Seeded random fault schedules against a small package: whatever goes wrong,
// and however late a reply comes, a run either completes with the package in
// flash or takes one of its error endings, never leaving a half-written image
// behind a valid INFO; and a clean run afterwards completes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>

#include "PackageBuilder.h"
#include "UpdateHarness.h"

namespace updater::testing {
namespace {

using emulator::Fault;
using emulator::FaultAction;
using emulator::MessageKind;
using namespace std::chrono_literals;

constexpr int scheduleCount = 500;
constexpr std::uint32_t firstSeed = 20'261'215;
constexpr std::uint8_t oldFlash = 0x3C;

constexpr std::uint32_t infoAddress = 0x149000;
constexpr std::uint32_t infoLength = 4096;

// INFO, a BOOT section the device's tag does not match, and a MAIN of three
// and a bit blocks; each payload follows its section's 256-byte header.
const std::vector<PayloadPlacement> smallPackageLayout = {
    {512, infoLength, infoAddress}, {4864, 2000, 0x8000}, {7120, 3 * 4096 + 1000, 0x68000}};

const Bytes& SmallPackage() {
    static const Bytes package = [] {
        std::mt19937 random(7);
        const auto payload = [&](std::size_t n) {
            Bytes bytes(n);
            for (auto& b : bytes) {
                b = static_cast<std::uint8_t>(random());
            }
            return bytes;
        };
        packaging::PackageSource source;
        source.sections = {
            {0, payload(infoLength), infoAddress, std::nullopt, std::nullopt},
            {1, payload(2000), 0x8000, std::nullopt, std::nullopt},
            {4, payload(3 * 4096 + 1000), 0x68000, std::nullopt, std::nullopt},
        };
        return packaging::BuildPackage(source).bytes;
    }();
    return package;
}

UpdateTiming PropertyTiming() {
    UpdateTiming t = ScaledDown(updateTiming, 1000);
    t.identityLimit = t.sessionLimit = t.startUpdateLimit = t.finishUpdateLimit = 40ms;
    t.deviceInfoLimit = t.versionLimit = t.eraseLimit = 60ms;
    t.writeBlockLimit = 25ms;
    return t;
}

const std::vector<std::string> errorTexts = {
    "Time out error(1)",
    "Time out error(2)",
    "Time out error(3)",
    "Illegal device connected.",
    "Transfer error occurred.",
    "Cannot be updated to this version.",
    "Low Battery",
    "Can't open MIDI Out device.",
};

std::string Describe(const Fault& f) {
    std::ostringstream out;
    out << emulator::KindName(f.kind) << " action " << static_cast<int>(f.action) << " from "
        << f.first << " x" << f.count;
    return out.str();
}

std::vector<Fault> RandomSchedule(std::mt19937& random, const UpdateTiming& timing) {
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const MessageKind kinds[] = {
        MessageKind::identityRequest, MessageKind::openSession, MessageKind::queryDeviceInfo,
        MessageKind::checkVersion,    MessageKind::startUpdate, MessageKind::eraseRange,
        MessageKind::writeBlock,      MessageKind::writeBlock,  MessageKind::writeBlock,
        MessageKind::finishUpdate,
    };
    const std::uint8_t statuses[] = {1, 3, 6, 11, 101, 0x7F};
    std::vector<Fault> faults;
    const int n = pick(5);
    for (int i = 0; i < n; ++i) {
        const MessageKind kind = kinds[pick(std::size(kinds))];
        const auto limit = kind == MessageKind::writeBlock ? timing.writeBlockLimit : 40ms;
        Fault f;
        switch (pick(10)) {
            case 0:
                f = Fault::Drop(kind);
                break;
            case 1:
                f = Fault::LoseReply(kind);
                break;
            case 2:
                f = Fault::DelayReply(kind, limit / 3);
                break;
            case 3: {
                // Past the limit: the reply may come during a later wait.
                const auto half = static_cast<int>(limit.count() / 2);
                f = Fault::DelayReply(kind, limit + std::chrono::milliseconds(1 + pick(half)));
                break;
            }
            case 8:
                // Past twice the limit, even past several resends.
                f = Fault::DelayReply(kind, limit * (2 + pick(5)) + std::chrono::milliseconds(1));
                break;
            case 4:
                f = Fault::Refuse(kind, statuses[pick(std::size(statuses))]);
                break;
            case 5:
                f = Fault::CorruptReply(kind, 4 + pick(3));
                break;
            case 6:
                f = Fault::CorruptReceived(kind,
                                           kind == MessageKind::writeBlock ? 12 + pick(40) : 4);
                break;
            case 7:
                f = Fault::Detach(kind, std::chrono::milliseconds(5));
                break;
            default:
                f = Fault::Drop(kind);
                break;
        }
        const bool repeated = kind == MessageKind::writeBlock || kind == MessageKind::eraseRange;
        f.first = 1 + static_cast<std::uint32_t>(pick(repeated ? 6 : 2));
        // Now and then enough failures in a row to use up a block's sends.
        f.count = pick(15) == 0 ? 32 : 1 + static_cast<std::uint32_t>(pick(3));
        faults.push_back(f);
    }
    return faults;
}

bool AllBytesAre(const std::optional<Bytes>& bytes, std::uint8_t value) {
    return bytes && std::all_of(bytes->begin(), bytes->end(),
                                [value](std::uint8_t b) { return b == value; });
}

// Why the run's outcome is not one of the allowed ones; empty when it is.
std::string Judge(const UpdateHarness& h, const std::vector<FlashRange>& package) {
    const auto boxes = h.ErrorBoxes();
    const std::string status = h.context.StatusText();
    const bool restored = h.context.CallsOf(ContextCall::Kind::restoreControls).size() == 1;
    if (!restored || h.context.updateBusy.load() != 0) {
        return "controls not handed back";
    }
    if (boxes.empty()) {
        if (status == "Version update completed.") {
            return h.FlashHolds(package) ? "" : "completed, but the flash differs";
        }
        if (status != "Ready for firmware update! Please restart the device.") {
            return "ended without a box or a closing text";
        }
    } else if (boxes.size() != 1 ||
               std::find(errorTexts.begin(), errorTexts.end(), boxes[0]) == errorTexts.end()) {
        return "unexpected error box " + boxes[0];
    }
    const auto info = h.ReadFlash(infoAddress, infoLength);
    if (AllBytesAre(info, oldFlash) || AllBytesAre(info, 0xFF)) {
        return "";
    }
    return h.FlashHolds(package) ? "" : "INFO written over an incomplete image";
}

TEST(FaultSchedules, EveryRunEndsSoundlyAndAFollowingCleanRunCompletes) {
    const std::vector<FlashRange> package = ExpectedFlash(SmallPackage(), smallPackageLayout);
    ASSERT_EQ(package.size(), 3u);
    // FAULT_SCHEDULE_SEED=n replays schedule n alone.
    const char* only = std::getenv("FAULT_SCHEDULE_SEED");
    const std::uint32_t first = only ? static_cast<std::uint32_t>(std::strtoul(only, nullptr, 10))
                                     : firstSeed;
    const int count = only ? 1 : scheduleCount;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t seed = first + static_cast<std::uint32_t>(i);
        std::mt19937 random(seed);
        HarnessOptions options;
        options.timing = PropertyTiming();
        options.package = [] { return std::span<const std::uint8_t>(SmallPackage()); };
        options.layout = smallPackageLayout;
        UpdateHarness harness(options);
        harness.device.FillFlash(oldFlash);
        const auto faults = RandomSchedule(random, options.timing);
        std::string schedule;
        for (const Fault& f : faults) {
            harness.device.AddFault(f);
            schedule += "\n  " + Describe(f);
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + schedule);

        harness.StartUpdate();
        ASSERT_TRUE(harness.JoinUpdate(30s)) << "seed " << seed << ": the run did not end";
        const std::string verdict = Judge(harness, package);
        EXPECT_EQ(verdict, "") << "seed " << seed;

        // The device settles, comes back if it went away, and is updated cleanly.
        harness.device.ClearFaults();
        harness.device.Attach();
        harness.device.SetMode(emulator::DeviceMode::update);
        ASSERT_TRUE(harness.ReopenPorts()) << "seed " << seed;
        harness.Settle();
        // Without faults only a stalled machine could run into a limit.
        harness.run.timing = TestTiming();
        const auto boxesBefore = harness.ErrorBoxes();
        harness.RunUpdate();
        EXPECT_EQ(harness.ErrorBoxes(), boxesBefore) << "seed " << seed;
        EXPECT_EQ(harness.context.StatusText(), "Version update completed.") << "seed " << seed;
        EXPECT_TRUE(harness.FlashHolds(package)) << "seed " << seed;
        if (::testing::Test::HasFailure()) {
            break;  // one failing seed is enough to reproduce
        }
    }
}

}  // namespace
}  // namespace updater::testing
