// The Windows program's own command line: the emulation and the time
// divisor, and every way an argument can be unusable.
#include "shell/win32/ProgramArguments.h"

#include <gtest/gtest.h>

namespace updater::shell::win32 {
namespace {

using namespace std::chrono_literals;

// An empty error text is what marks a successful parse, in this test and the others; an empty
// argument list is valid.
TEST(ProgramArguments, NoneMeansTheSystemsDevicesAtTheRealTimes) {
    const ProgramArguments parsed = ParseProgramArguments({});
    EXPECT_EQ(parsed.error, "");
    EXPECT_FALSE(parsed.emulate);
    EXPECT_EQ(parsed.timing.restartSettle, restartSettleTime);
    EXPECT_EQ(parsed.flashOutPath, "");
}

TEST(ProgramArguments, EmulationIsShapedByTheDevicesOptions) {
    const ProgramArguments parsed =
        ParseProgramArguments({"--emulate", "--update-mode", "--link-rate", "0",
                               "--flash-us-per-byte", "0", "--faults", "write#3:detach=0",
                               "--flash-out", "C:\\flash.bin"});
    // Asserted rather than expected, since the fields below tell nothing once the arguments were
    // refused.
    ASSERT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.emulate);
    // Zero is the lowest rate accepted, so this also covers the bottom edge of the range.
    EXPECT_EQ(parsed.emulation.linkBytesPerSecond, 0);
    EXPECT_EQ(parsed.emulation.startMode, emulator::DeviceMode::update);
    EXPECT_EQ(parsed.emulation.flashTimePerByte, 0us);
    // The whole text after --faults describes a single fault, hence one entry.
    EXPECT_EQ(parsed.emulation.faults.size(), 1u);
    EXPECT_EQ(parsed.flashOutPath, "C:\\flash.bin");
}

TEST(ProgramArguments, TheTimeDivisorScalesTheDialogsAndTheRunsTimes) {
    const ProgramArguments parsed = ParseProgramArguments({"--time-divisor", "10"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_FALSE(parsed.emulate);
    // 5 s divided by 10; the block limit below comes from 1 s in the same way.
    EXPECT_EQ(parsed.timing.restartSettle, 500ms);
    EXPECT_EQ(parsed.timing.update.writeBlockLimit, 100ms);
}

// One unusable command line. The name becomes part of the test's name, so it must be unique and
// hold only letters and digits.
struct RefusedCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* error;
};

class RefusedArguments : public ::testing::TestWithParam<RefusedCase> {};

// Compares the whole message, so a new wording or limit must be entered in the table below too.
TEST_P(RefusedArguments, AreReportedNotUsed) {
    EXPECT_EQ(ParseProgramArguments(GetParam().arguments).error, GetParam().error);
}

// The numeric cases sit just outside the ranges: 10000001 is one above the highest link rate, 0
// one below the lowest divisor. A missing value gives the same message as a bad one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedArguments,
    ::testing::Values(
        RefusedCase{"Unknown", {"--fast"}, "unknown argument: --fast"},
        RefusedCase{"DeviceOptionWithoutEmulation", {"--update-mode"},
                    "the emulated device's options need --emulate"},
        RefusedCase{"LinkRateWithoutEmulation", {"--link-rate", "100"},
                    "the emulated device's options need --emulate"},
        RefusedCase{"LinkRateMissing", {"--emulate", "--link-rate"},
                    "--link-rate must be from 0 to 10000000 bytes/s"},
        RefusedCase{"LinkRateTooHigh", {"--emulate", "--link-rate", "10000001"},
                    "--link-rate must be from 0 to 10000000 bytes/s"},
        RefusedCase{"DivisorZero", {"--time-divisor", "0"},
                    "--time-divisor must be from 1 to 1000"},
        RefusedCase{"DivisorNotANumber", {"--time-divisor", "x"},
                    "--time-divisor must be from 1 to 1000"},
        RefusedCase{"DivisorMissing", {"--time-divisor"}, "--time-divisor must be from 1 to 1000"},
        RefusedCase{"TooLong", {std::string(5000, 'a')}, "argument too long"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace updater::shell::win32
