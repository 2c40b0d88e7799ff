/*
 * Pins the time limits, pauses and send counts the update uses, then checks that ScaledDown
 * shortens the times without changing how often a message may be sent. A deliberate change to a
 * value in updateTiming has to be made here as well.
 */
#include <gtest/gtest.h>

#include "update/FlashTransfer.h"
#include "update/UpdateTiming.h"

namespace updater {
namespace {

using std::chrono::milliseconds;

TEST(UpdateTiming, TheProgramRunsWithTheSpecifiedValues) {
    const UpdateTiming& t = updateTiming;
    EXPECT_EQ(t.identityLimit, milliseconds(30'000));
    EXPECT_EQ(t.sessionLimit, milliseconds(30'000));
    EXPECT_EQ(t.deviceInfoLimit, milliseconds(60'000));
    EXPECT_EQ(t.versionLimit, milliseconds(60'000));
    EXPECT_EQ(t.startUpdateLimit, milliseconds(30'000));
    EXPECT_EQ(t.finishUpdateLimit, milliseconds(30'000));
    EXPECT_EQ(t.eraseLimit, milliseconds(60'000));
    EXPECT_EQ(t.writeBlockLimit, milliseconds(1'000));
    EXPECT_EQ(t.resendPause, milliseconds(100));
    EXPECT_EQ(t.pauseBeforePlan, milliseconds(500));
    EXPECT_EQ(t.pauseBeforeCompleted, milliseconds(2'000));
    EXPECT_EQ(t.maxEraseSends, 7);
    EXPECT_EQ(t.maxBlockSends, 32);
    // The run test's 225 MAIN blocks and its erase range of 10 rest on these two values.
    EXPECT_EQ(writeBlockSize, 4096u);
    EXPECT_EQ(eraseProgressRange, 10);
}

TEST(UpdateTiming, ScalingDividesTimesAndKeepsCounts) {
    // Dividing by 1000 turns 30,000 ms into 30 ms.
    const UpdateTiming t = ScaledDown(updateTiming, 1000);
    EXPECT_EQ(t.identityLimit, milliseconds(30));
    EXPECT_EQ(t.deviceInfoLimit, milliseconds(60));
    EXPECT_EQ(t.writeBlockLimit, milliseconds(1));
    // 100 / 1000 is 0 in whole milliseconds, so the result is raised to 1.
    EXPECT_EQ(t.resendPause, milliseconds(1));  // never below 1 ms
    EXPECT_EQ(t.pauseBeforeCompleted, milliseconds(2));
    EXPECT_EQ(t.maxEraseSends, 7);
    EXPECT_EQ(t.maxBlockSends, 32);
}

}  // namespace
}  // namespace updater
