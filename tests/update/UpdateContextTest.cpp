/*
 * Checks the text table, the recording context and the reply event on their own, with no device
 * and no worker. The context cases make the callbacks an update run would make, then read back the
 * controls, the recorded calls and the printed form. The reply event cases play both sides of a
 * command: Expect names the kinds that may answer, Deliver offers a reply and tells whether it was
 * taken, and Wait reports a reply, a time-out or an abort. Waits meant to succeed get 10s as a
 * mere ceiling, while those meant to run out get 1ms, which keeps a passing run short.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "HeadlessContext.h"
#include "update/UpdateTexts.h"
#include "RunEndingPrinter.h"
#include "UpdatePrinters.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using Kind = ContextCall::Kind;

TEST(UpdateTexts, EveryNumberHasItsText) {
    const struct {
        int number;
        const char* text;
    } table[] = {
        {102, "Time out error(1)"},
        {103, "Time out error(2)"},
        {104, "Time out error(3)"},
        {105, "Illegal device connected."},
        {106, "Ready for firmware update! Please restart the device."},
        {107, "Transfer error occurred."},
        {108, "Version update completed."},
        {109, "In Progress."},
        {110, "Can't open MIDI In device."},
        {111, "Error"},
        {113, "Can't open MIDI Out device."},
        {114, "Erasing Flash memory."},
        {115, "Data transmit  %d / %d "},
        {117, "Cannot be updated to this version."},
        {118, "Low Battery"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(LoadText(static_cast<TextId>(row.number)), row.text) << row.number;
    }
    // 112 and 116 lie between numbers that have texts but have none themselves; the lookup gives
    // an empty string for them.
    EXPECT_EQ(LoadText(static_cast<TextId>(112)), "");
    EXPECT_EQ(LoadText(static_cast<TextId>(116)), "");
}

TEST(UpdateTexts, FormatsNumbersInOrder) {
    // Each %d takes the next value of the list, and the text's trailing space is kept.
    EXPECT_EQ(FormatText(TextId::dataTransmit, {4096, 921600}), "Data transmit  4096 / 921600 ");
    EXPECT_EQ(FormatText("0/%d", {4}), "0/4");
    EXPECT_EQ(FormatText("%d/%d", {3, 4}), "3/4");
    // Missing values leave the placeholder; a lone '%' is kept.
    EXPECT_EQ(FormatText("%d/%d", {3}), "3/%d");
    // No 'd' follows the '%', so the value 1 goes unused.
    EXPECT_EQ(FormatText("100%", {1}), "100%");
}

TEST(HeadlessContext, EachEndingLeavesTheControlsAsTheWindowDoes) {
    const struct {
        RunEnding ending;
        bool execute;
        int busy;
        std::size_t boxes;
    } cases[] = {
        {RunEnding::completed, false, 0, 0},
        {RunEnding::restartRequested, false, 0, 0},
        {RunEnding::lowBattery, true, 0, 1},
        {RunEnding::aborted, false, 1, 0},  // untouched: still as the run left them
    };
    for (const auto& c : cases) {
        HeadlessContext context;
        // Puts the context in the state a run starts from. Without it, controls that were restored
        // could not be told from controls that were never disabled.
        context.DisableRunControls();
        context.updateBusy = 1;
        context.OnRunEnded(c.ending);
        const auto controls = context.ControlState();
        // The lists come back after each of these endings except the abort, while execute comes
        // back only after the low battery.
        EXPECT_EQ(controls.lists, c.ending != RunEnding::aborted) << static_cast<int>(c.ending);
        EXPECT_EQ(controls.execute, c.execute) << static_cast<int>(c.ending);
        EXPECT_EQ(context.updateBusy.load(), c.busy) << static_cast<int>(c.ending);
        EXPECT_EQ(context.CallsOf(Kind::errorBox).size(), c.boxes) << static_cast<int>(c.ending);
        EXPECT_EQ(context.awaitingRestart.load(), c.ending == RunEnding::restartRequested)
            << static_cast<int>(c.ending);
    }
}

TEST(HeadlessContext, RecordsAndPrintsCallsInOrder) {
    std::ostringstream echo;
    // The context writes each call to this stream as it is made, besides recording it.
    HeadlessContext context(&echo);
    context.OnStatusText("Erasing Flash memory.");
    context.OnStep(1, 4);
    // A section's start records the range only; the first position comes from OnProgress.
    context.OnSectionStarted({SectionKind::write, 0, 921600, 0, 921600});
    context.OnProgress({SectionKind::write, 4096, 921600, 4096, 921600});
    // One ending makes two records, the box before the controls. The box's value 118 is the number
    // of its text.
    context.OnRunEnded(RunEnding::lowBattery);

    const std::vector<ContextCall> expected = {
        {Kind::statusText, "Erasing Flash memory.", 0},
        {Kind::stepCounterText, "1/4", 0},
        {Kind::progressRange, "", 921600},
        {Kind::progressPosition, "", 4096},
        {Kind::errorBox, "Low Battery", 118},
        {Kind::restoreControls, "", 0},
    };
    EXPECT_EQ(context.Calls(), expected);
    // OnProgress sets no status text itself, so the line still shows the erase text.
    EXPECT_EQ(context.StatusText(), "Erasing Flash memory.");

    std::ostringstream printed;
    context.Print(printed);
    // Print works from the stored calls, so a match with the echo shows that both routes give the
    // same lines in the same order.
    EXPECT_EQ(printed.str(), echo.str());
    EXPECT_EQ(printed.str(),
              "status: Erasing Flash memory.\nstep: 1/4\nprogress range: 0..921600\n"
              "progress: 4096\nError: Low Battery\ncontrols: restored\n");
}

// The event writes the status of a taken reply into the atomic it is built on, so status is
// declared first. GoogleTest makes a new fixture for each test, so no debt or abort passes from
// one test to the next.
class ReplyEventTest : public ::testing::Test {
  protected:
    std::atomic<int> status{0};
    ReplyEvent event{status};
};

TEST_F(ReplyEventTest, ASignalGivenBeforeTheWaitReleasesItAtOnce) {
    event.Expect(replyKind::status);
    EXPECT_TRUE(event.Deliver(replyKind::status, 5));
    EXPECT_EQ(event.Wait(10s), WaitResult::reply);
    EXPECT_EQ(status.load(), 5);
    // One signal releases one wait.
    EXPECT_EQ(event.Wait(1ms), WaitResult::timeOut);
}

TEST_F(ReplyEventTest, OnlyTheExpectedKindAnswersAndOnlyOnce) {
    event.Expect(replyKind::status);
    int stored = 0;
    // The callback runs only when the reply is taken, so a reply of the wrong kind can neither
    // store data nor touch the status.
    EXPECT_FALSE(event.Deliver(replyKind::deviceInfo, 0, [&] { ++stored; }));
    EXPECT_FALSE(event.Deliver(replyKind::readBack, 1));
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(status.load(), 0);
    EXPECT_TRUE(event.Deliver(replyKind::status, 7, [&] { ++stored; }));
    // A second reply to the same command is not taken and stores nothing.
    EXPECT_FALSE(event.Deliver(replyKind::status, 9, [&] { ++stored; }));
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(event.Wait(10s), WaitResult::reply);
    EXPECT_EQ(status.load(), 7);
}

TEST_F(ReplyEventTest, AReplyWithoutStatusKeepsTheLastOne) {
    status = 42;
    event.Expect(replyKind::readBack);
    // An empty status still releases the wait, but leaves the 42 in place.
    EXPECT_TRUE(event.Deliver(replyKind::readBack, std::nullopt));
    EXPECT_EQ(event.Wait(10s), WaitResult::reply);
    EXPECT_EQ(status.load(), 42);
}

TEST_F(ReplyEventTest, AReplyAfterTheTimeOutIsNotTakenForTheNextCommand) {
    event.Expect(replyKind::status);
    EXPECT_EQ(event.Wait(1ms), WaitResult::timeOut);
    EXPECT_FALSE(event.Deliver(replyKind::status, 0));  // late
    event.Expect(replyKind::status);
    // Runs out because the late reply left no signal behind for this command.
    EXPECT_EQ(event.Wait(1ms), WaitResult::timeOut);
}

TEST_F(ReplyEventTest, ExpectDropsAReplyNotYetTaken) {
    event.Expect(replyKind::status);
    EXPECT_TRUE(event.Deliver(replyKind::status, 0));
    // Clears the signal of the reply taken above. Otherwise the next wait would return at once
    // with an answer to the older command.
    event.Expect(replyKind::status);
    EXPECT_EQ(event.Wait(1ms), WaitResult::timeOut);
}

TEST_F(ReplyEventTest, ResetDropsEverything) {
    event.Expect(replyKind::status);
    EXPECT_TRUE(event.Deliver(replyKind::status, 0));
    event.Reset();
    EXPECT_EQ(event.Wait(1ms), WaitResult::timeOut);
    // Nothing is expected after Reset, so even a status is turned away until the next Expect.
    EXPECT_FALSE(event.Deliver(replyKind::status, 0));
}

TEST_F(ReplyEventTest, AbortWakesAWaiterAndStaysWhateverComesLater) {
    event.Expect(replyKind::status);
    std::thread closer([this] {
        std::this_thread::sleep_for(5ms);
        event.Abort();
    });
    EXPECT_EQ(event.Wait(10s), WaitResult::abort);
    closer.join();
    // Abort stores 255 as the status, and the refused reply below must not overwrite it.
    EXPECT_EQ(status.load(), 255);
    EXPECT_TRUE(event.Aborted());

    event.Expect(replyKind::status);
    EXPECT_FALSE(event.Deliver(replyKind::status, 0));
    EXPECT_EQ(status.load(), 255);
    // Reset does not lift an abort, so an aborted event cannot serve another run.
    event.Reset();
    EXPECT_EQ(event.Wait(10s), WaitResult::abort);
    EXPECT_FALSE(event.Pause(10s));
}

// Every wait that ran out owes one reply; replies pay the oldest debt their
// kind can pay before one may answer the command under way.
TEST_F(ReplyEventTest, OwedRepliesArePaidBeforeACommandIsAnswered) {
    // Leaves one debt behind, payable by any one of the given kinds.
    const auto timeOut = [this](unsigned kinds) {
        event.Expect(kinds);
        EXPECT_EQ(event.Wait(1ms), WaitResult::timeOut);
    };
    const struct {
        const char* name;
        std::vector<unsigned> timedOut;  // the kinds of each wait that ran out
        std::vector<unsigned> replies;   // delivered while the next command waits
        std::size_t answeringReply;      // index into replies; replies.size(): none answers
        std::size_t owedAfter;           // the command's own wait included
    } cases[] = {
        {"nothing owed", {}, {replyKind::status}, 0, 0},
        {"one block send ran out", {replyKind::status}, {replyKind::status, replyKind::status}, 1,
         0},
        {"three sends ran out, across blocks",
         {replyKind::status, replyKind::status, replyKind::status},
         {replyKind::status, replyKind::status, replyKind::status, replyKind::status},
         3,
         0},
        {"a reply still owed when the command's own comes",
         {replyKind::status, replyKind::status},
         {replyKind::status},
         1,
         2},
        {"read-back and device info never pay a status debt",
         {replyKind::status},
         {replyKind::readBack, replyKind::deviceInfo, replyKind::status, replyKind::status},
         3,
         0},
        {"a query's debt is paid by its tag",
         {replyKind::deviceInfo | replyKind::status},
         {replyKind::deviceInfo, replyKind::status},
         1,
         0},
        {"or by a status in its place",
         {replyKind::deviceInfo | replyKind::status},
         {replyKind::status, replyKind::status},
         1,
         0},
        {"the oldest debt is paid first",
         {replyKind::deviceInfo | replyKind::status, replyKind::status},
         {replyKind::status, replyKind::deviceInfo, replyKind::status, replyKind::status},
         3,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the debts of the case before, since all cases share one event.
        event.Reset();
        for (const unsigned kinds : c.timedOut) {
            timeOut(kinds);
        }
        EXPECT_EQ(event.Owed(), c.timedOut.size());
        // Expect starts a new command but keeps the debts; only the replies below can pay them.
        event.Expect(replyKind::status);
        // In the last case the debts are (deviceInfo or status), then (status). Reply 0, a status,
        // pays the older one; reply 1, a deviceInfo, can pay nothing that is left; reply 2 pays
        // the second debt; reply 3 answers. Had reply 0 paid the younger debt, reply 1 would have
        // paid the other and reply 2 would have answered.
        for (std::size_t i = 0; i < c.replies.size(); ++i) {
            // The status 10 + i marks the reply that was taken: reply 3 leaves 13.
            const bool taken = event.Deliver(c.replies[i], static_cast<int>(10 + i));
            EXPECT_EQ(taken, i == c.answeringReply) << "reply " << i;
        }
        if (c.answeringReply < c.replies.size()) {
            ASSERT_EQ(event.Wait(10s), WaitResult::reply);
            EXPECT_EQ(event.TakenKind(), replyKind::status);
            EXPECT_EQ(status.load(), static_cast<int>(10 + c.answeringReply));
        } else {
            EXPECT_EQ(event.Wait(1ms), WaitResult::timeOut);
        }
        // With two debts and a single reply, one debt is paid and one stays; the command's own
        // wait then runs out and adds another, which makes 2.
        EXPECT_EQ(event.Owed(), c.owedAfter);
    }
}

TEST_F(ReplyEventTest, ResetForgetsWhatAnEarlierRunOwed) {
    event.Expect(replyKind::status);
    EXPECT_EQ(event.Wait(1ms), WaitResult::timeOut);
    ASSERT_EQ(event.Owed(), 1u);
    event.Reset();
    EXPECT_EQ(event.Owed(), 0u);
    event.Expect(replyKind::status);
    // Had the debt outlived Reset, this reply would have paid it and Deliver would have returned
    // false.
    EXPECT_TRUE(event.Deliver(replyKind::status, 0));
}

TEST_F(ReplyEventTest, TellsTheKindTaken) {
    // Kinds are bits, so one command can accept several. TakenKind gives the single kind that
    // came, not the whole mask.
    event.Expect(replyKind::identity | replyKind::status);
    EXPECT_TRUE(event.Deliver(replyKind::status, 4));
    ASSERT_EQ(event.Wait(10s), WaitResult::reply);
    EXPECT_EQ(event.TakenKind(), replyKind::status);
    event.Expect(replyKind::identity | replyKind::status);
    EXPECT_TRUE(event.Deliver(replyKind::identity, 0));
    ASSERT_EQ(event.Wait(10s), WaitResult::reply);
    EXPECT_EQ(event.TakenKind(), replyKind::identity);
}

TEST_F(ReplyEventTest, CountsRepliesThatAnsweredNoCommand) {
    EXPECT_FALSE(event.Deliver(replyKind::status, 0));  // nothing expected
    EXPECT_FALSE(event.Deliver(replyKind::identity, 0));
    event.Expect(replyKind::status);
    EXPECT_EQ(event.Wait(1ms), WaitResult::timeOut);
    event.Expect(replyKind::status);
    EXPECT_FALSE(event.Deliver(replyKind::status, 0));  // pays the debt
    EXPECT_TRUE(event.Deliver(replyKind::status, 0));   // taken: not counted
    // Two replies came with nothing expected and one paid a debt, which makes 3. Reading the count
    // also sets it back to 0.
    EXPECT_EQ(event.TakeUnanswering(), 3u);
    EXPECT_EQ(event.TakeUnanswering(), 0u);
}

TEST_F(ReplyEventTest, PauseSleepsItsTimeUnlessAborted) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(event.Pause(5ms));
    // Only a lower bound is checked, as a loaded machine may sleep longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms);

    std::thread closer([this] {
        std::this_thread::sleep_for(5ms);
        event.Abort();
    });
    const auto pausedAt = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Pause(60s));
    closer.join();
    // The abort comes after about 5ms; 30s leaves room for a slow machine and still proves that
    // the 60s pause was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - pausedAt, 30s);
    EXPECT_FALSE(event.Pause(60s));  // at once, once aborted
}

}  // namespace
}  // namespace updater
