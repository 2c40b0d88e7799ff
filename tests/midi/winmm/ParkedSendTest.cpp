// A send given up on while the driver keeps its header past the reset: the
// driver marks it done later, and that late write must land in memory the
// program still holds, whether the close waited for it or left it behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "midi/winmm/SystemLibrary.h"
#include "midi/winmm/WinmmMidiPlatform.h"
#include "tests/midi/winmm/ReleasedMemory.h"
#include "tests/midi/winmm/TestDeviceControl.h"
#include "tests/winmm-device/LateWrite.h"

namespace updater::midi::winmm {
namespace {

using namespace std::chrono_literals;
using kivu_test_device::LateWrite;

std::vector<LateWrite> LateWrites() {
    int(WINAPI * list)(LateWrite*, int) = nullptr;
    if (!ResolveFunction(WinmmLibrary::System().Module(), "kivuTestDeviceLateWrites", list)) {
        return {};
    }
    std::vector<LateWrite> writes(static_cast<std::size_t>(list(nullptr, 0)));
    writes.resize(static_cast<std::size_t>(list(writes.data(), static_cast<int>(writes.size()))));
    return writes;
}

struct ParkCase {
    const char* label;
    std::chrono::milliseconds parkedWait;  // the close's bound
    bool closeWaitsForTheDriver;
};

void PrintTo(const ParkCase& c, std::ostream* out) {
    *out << c.label;
}

constexpr auto kHold = 300ms;  // the driver's delay after the reset

class ParkedSendTest : public ::testing::TestWithParam<ParkCase> {
  protected:
    void SetUp() override {
        ASSERT_EQ(TestDeviceControl("link-rate 1000"), 0)
            << "winmm.dll is not the tests' own: is the override set for this program?";
        ASSERT_EQ(TestDeviceControl("hold-past-reset " + std::to_string(kHold.count())), 0);
    }
    void TearDown() override {
        TestDeviceControl("hold-past-reset 0");
        TestDeviceControl("link-rate 0");
    }
};

TEST_P(ParkedSendTest, LateDoneFlagLandsInMemoryTheProgramStillHolds) {
    const ParkCase& c = GetParam();
    WinmmMidiPlatform backend(WinmmLibrary::System(), c.parkedWait);
    const std::size_t before = LateWrites().size();
    ReleasedMemory released;
    auto output = backend.OpenOutput(0);
    ASSERT_NE(output, nullptr);
    const std::vector<std::uint8_t> message(2000, 0x11);  // 2 s on this link
    EXPECT_EQ(output->Send(message, SendClock::now() + 50ms), SendResult::timedOut);

    const auto closing = SendClock::now();
    output.reset();
    const auto closeTook = SendClock::now() - closing;
    if (c.closeWaitsForTheDriver) {
        EXPECT_GE(closeTook, kHold - 100ms) << "closed before the driver gave the header back";
    } else {
        EXPECT_LT(closeTook, kHold) << "waited past its bound";
    }

    ASSERT_TRUE(WaitFor([&] { return LateWrites().size() > before; }, 5s));
    const std::vector<LateWrite> writes = LateWrites();
    ASSERT_TRUE(released.Complete());
    for (std::size_t i = before; i < writes.size(); ++i) {
        EXPECT_FALSE(released.ReleasedBefore(writes[i].header, writes[i].counter))
            << "the driver wrote into a header the program had released";
    }
    // The close went through: the device opens again.
    EXPECT_NE(backend.OpenOutput(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Closes, ParkedSendTest,
    ::testing::Values(ParkCase{"WaitsForTheDriverToHandItBack", 2000ms, true},
                      ParkCase{"LeavesItToTheDriverAfterItsBound", 50ms, false}),
    [](const ::testing::TestParamInfo<ParkCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace updater::midi::winmm
