// Headers the driver keeps longer than the program would like, then writes
// into: that late write must land in memory the program still holds.
// - A send given up on while the driver keeps its header past the reset:
//   whether the close waited for it or left it behind.
// - A header whose unprepare the driver refused (MIDIERR_STILLPLAYING)
//   while its flags said it was done: an output's after its send, an input
//   buffer at the close. Only the refusal tells that the driver holds it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "midi/winmm/SystemLibrary.h"
#include "midi/winmm/WinmmMidiPlatform.h"
#include "tests/midi/winmm/RecordingSink.h"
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

// Waits for the driver's late writes after the first `before`, then checks
// that none went into memory the program had released by then.
void ExpectLateWritesIntoHeldMemory(std::size_t before, const ReleasedMemory& released) {
    ASSERT_TRUE(WaitFor([&] { return LateWrites().size() > before; }, 5s)) << "no late write";
    const std::vector<LateWrite> writes = LateWrites();
    ASSERT_TRUE(released.Complete());
    for (std::size_t i = before; i < writes.size(); ++i) {
        EXPECT_FALSE(released.ReleasedBefore(writes[i].header, writes[i].counter))
            << "the driver wrote into a header the program had released";
    }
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
        ASSERT_TRUE(RestoreTestDeviceDefaults())
            << "winmm.dll is not the tests' own: is the override set for this program?";
        ASSERT_EQ(TestDeviceControl("link-rate 1000"), 0);
        ASSERT_EQ(TestDeviceControl("hold-past-reset " + std::to_string(kHold.count())), 0);
    }
    void TearDown() override { RestoreTestDeviceDefaults(); }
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

    ExpectLateWritesIntoHeldMemory(before, released);
    // The close went through: the device opens again.
    EXPECT_NE(backend.OpenOutput(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Closes, ParkedSendTest,
    ::testing::Values(ParkCase{"WaitsForTheDriverToHandItBack", 2000ms, true},
                      ParkCase{"LeavesItToTheDriverAfterItsBound", 50ms, false}),
    [](const ::testing::TestParamInfo<ParkCase>& info) { return std::string(info.param.label); });

struct UnprepareCase {
    const char* label;
    bool input;  // else the output
};

void PrintTo(const UnprepareCase& c, std::ostream* out) {
    *out << c.label;
}

class UnprepareRefusedTest : public ::testing::TestWithParam<UnprepareCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(RestoreTestDeviceDefaults())
            << "winmm.dll is not the tests' own: is the override set for this program?";
    }
    void TearDown() override { RestoreTestDeviceDefaults(); }
};

TEST_P(UnprepareRefusedTest, HeaderTheDriverStillHoldsIsNotReleasedBeforeItsLateWrite) {
    WinmmMidiPlatform backend;  // the close waits up to 2 s for the driver
    const std::size_t before = LateWrites().size();
    ReleasedMemory released;
    RecordingSink sink;
    ASSERT_EQ(TestDeviceControl("hold-at-unprepare " + std::to_string(kHold.count())), 0);
    if (GetParam().input) {
        auto input = backend.OpenInput(0, sink);
        ASSERT_NE(input, nullptr);
        input.reset();  // unprepares each buffer
    } else {
        auto output = backend.OpenOutput(0);
        ASSERT_NE(output, nullptr);
        // Its header is done, then its unprepare refused.
        EXPECT_EQ(output->Send(kIdentityRequest, SendClock::now() + 5s), SendResult::sent);
        output.reset();
    }
    ExpectLateWritesIntoHeldMemory(before, released);
    // The close waited for the driver and went through: the port opens again.
    if (GetParam().input) {
        EXPECT_NE(backend.OpenInput(0, sink), nullptr);
    } else {
        EXPECT_NE(backend.OpenOutput(0), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, UnprepareRefusedTest,
    ::testing::Values(UnprepareCase{"InputBufferAtTheClose", true},
                      UnprepareCase{"OutputHeaderAfterItsSend", false}),
    [](const ::testing::TestParamInfo<UnprepareCase>& info) {
        return std::string(info.param.label);
    });

}  // namespace
}  // namespace updater::midi::winmm
