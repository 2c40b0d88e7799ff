// Closing the window at each wait and pause of a run: the worker ends at once,
// without a box and without handing the controls back, and sends nothing more.
#include <gtest/gtest.h>

#include <functional>

#include "UpdateHarness.h"

namespace updater::testing {
namespace {

using emulator::Fault;
using emulator::MessageKind;
using namespace std::chrono_literals;

// One point at which to close the window: arrange makes the run stop there, by a lost answer or a
// long pause, and closeAfter with occurrence tells when the run has got that far.
struct AbortCase {
    const char* name;
    std::function<void(UpdateHarness&, UpdateTiming&)> arrange;
    MessageKind closeAfter;  // the window closes once the device got this
    std::size_t occurrence = 1;
};

// Polls every millisecond until the device has at least count messages of this kind. False after
// 20 seconds, so a run that never gets there fails the test instead of hanging it.
bool WaitForReceived(UpdateHarness& h, MessageKind kind, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (h.Received(kind) < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(UpdateAbort, AtEveryWaitAndPause) {
    // With its reply dropped, the message numbered at within its kind leaves the worker waiting.
    // It has to match the case's occurrence: for EraseRange both are 2, so the first erase is
    // answered and the close falls in the second one's wait.
    const auto drop = [](MessageKind kind, std::uint32_t at = 1) {
        return [kind, at](UpdateHarness& h, UpdateTiming&) {
            h.device.AddFault(Fault::Drop(kind).At(at));
        };
    };
    const AbortCase cases[] = {
        {"IdentityRequest", drop(MessageKind::identityRequest), MessageKind::identityRequest},
        {"OpenSession", drop(MessageKind::openSession), MessageKind::openSession},
        {"QueryDeviceInfo", drop(MessageKind::queryDeviceInfo), MessageKind::queryDeviceInfo},
        {"CheckVersion", drop(MessageKind::checkVersion), MessageKind::checkVersion},
        {"StartUpdate", drop(MessageKind::startUpdate), MessageKind::startUpdate},
        {"EraseRange", drop(MessageKind::eraseRange, 2), MessageKind::eraseRange, 2},
        {"WriteBlock", drop(MessageKind::writeBlock, 3), MessageKind::writeBlock, 3},
        {"FinishUpdate", drop(MessageKind::finishUpdate), MessageKind::finishUpdate},
        {"pause before the plan", [](UpdateHarness&, UpdateTiming& t) { t.pauseBeforePlan = 60s; },
         MessageKind::startUpdate},
        {"pause before an erase is sent again",
         [](UpdateHarness& h, UpdateTiming& t) {
             // Far longer than the 10 seconds JoinUpdate is given below, so a pause that ignored
             // the close would fail the test.
             t.resendPause = 60s;
             h.device.AddFault(Fault::Refuse(MessageKind::eraseRange, 4));
         },
         MessageKind::eraseRange},
        {"pause before a block is sent again",
         [](UpdateHarness& h, UpdateTiming& t) {
             t.resendPause = 60s;
             h.device.AddFault(Fault::Refuse(MessageKind::writeBlock, 6).At(2));
         },
         MessageKind::writeBlock, 2},
        {"pause before the completion",
         [](UpdateHarness&, UpdateTiming& t) { t.pauseBeforeCompleted = 60s; },
         MessageKind::finishUpdate},
    };
    for (const AbortCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The real limits: the close has to end each wait, not its time-out.
        UpdateTiming timing = updateTiming;
        // Keeps the pauses that are not under test short.
        timing.pauseBeforePlan = 1ms;
        timing.pauseBeforeCompleted = 1ms;
        HarnessOptions options;
        options.timing = timing;
        UpdateHarness harness(options);
        // Runs after the defaults are set and before the worker starts, so a case's 60-second
        // pause replaces the 1 ms one.
        c.arrange(harness, harness.run.timing);

        harness.StartUpdate();
        ASSERT_TRUE(WaitForReceived(harness, c.closeAfter, c.occurrence));
        // Counted before the close, as the baseline for the check that nothing more is sent.
        const std::size_t sent = harness.device.Received().Size();
        harness.CloseWindow();
        EXPECT_TRUE(harness.JoinUpdate(10s));
        EXPECT_EQ(harness.Ending(), RunEnding::aborted);

        EXPECT_TRUE(harness.ErrorBoxes().empty());
        EXPECT_TRUE(harness.context.CallsOf(ContextCall::Kind::restoreControls).empty());
        // OnRunEnded clears the flag for every ending but the abort, so 1 shows that it left the
        // run's state alone.
        EXPECT_EQ(harness.context.updateBusy.load(), 1);
        EXPECT_NE(harness.context.StatusText(), "Version update completed.");
        // Lets anything still on the bus reach the device first, so a late send would show in the
        // count.
        harness.bus.Flush();
        EXPECT_EQ(harness.device.Received().Size(), sent);
    }
}

}  // namespace
}  // namespace updater::testing
