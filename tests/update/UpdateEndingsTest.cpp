// Every ending of an update run against the emulated device: the waits of the
// run, the erase and block retries, and the abort at each wait.
#include <gtest/gtest.h>

#include <functional>

#include "UpdateHarness.h"

namespace updater::testing {
namespace {

using emulator::DeviceMode;
using emulator::Fault;
using emulator::MessageKind;
using emulator::VersionPolicy;
using namespace std::chrono_literals;

// An error ending as the user sees it (the box's text) and as the worker
// returns it.
struct ErrorKind {
    std::string text;
    RunEnding ending;
};

const ErrorKind cannotOpenOut{"Can't open MIDI Out device.", RunEnding::cannotOpenMidiOut};
const ErrorKind timeOut1{"Time out error(1)", RunEnding::timeOutError1};
const ErrorKind timeOut2{"Time out error(2)", RunEnding::timeOutError2};
const ErrorKind timeOut3{"Time out error(3)", RunEnding::timeOutError3};
const ErrorKind illegal{"Illegal device connected.", RunEnding::illegalDevice};
const ErrorKind transfer{"Transfer error occurred.", RunEnding::transferError};
const ErrorKind refused{"Cannot be updated to this version.", RunEnding::versionRefused};
const ErrorKind lowBattery{"Low Battery", RunEnding::lowBattery};
const std::string completed = "Version update completed.";
const std::string restart = "Ready for firmware update! Please restart the device.";

const std::vector<MessageKind> upToStart = {MessageKind::identityRequest, MessageKind::openSession,
                                            MessageKind::queryDeviceInfo, MessageKind::checkVersion,
                                            MessageKind::startUpdate};

std::vector<MessageKind> Prefix(std::size_t n) {
    return {upToStart.begin(), upToStart.begin() + static_cast<long>(n)};
}

struct Ending {
    std::vector<std::string> boxes;  // error boxes, in order
    bool restored = true;            // RestoreControls was called
    std::string statusLine;          // the status line's last text ("" also when never set)
    bool executeEnabled = true;
    RunEnding returned = RunEnding::completed;  // what UpdateWorker returned
};

// The status line keeps what the run showed last.
Ending errorEnding(const ErrorKind& error, const std::string& statusLine = "") {
    return {{error.text}, true, statusLine, true, error.ending};
}

// Occurrences `first` to `first` + n - 1 of the fault's kind.
Fault Occurrences(Fault fault, std::uint32_t first, std::uint32_t n) {
    fault.first = first;
    fault.count = n;
    return fault;
}

const std::string erasing = "Erasing Flash memory.";
const std::string firstMainBlock = "Data transmit  0 / 921600 ";
const Ending completedEnding{{}, true, completed, false, RunEnding::completed};

struct Case {
    const char* name;
    std::function<void(UpdateHarness&)> arrange;
    Ending ending;
    // Exactly what the device received, when given.
    std::optional<std::vector<MessageKind>> wire;
    std::size_t eraseSends = 0;
    std::size_t blockSends = 0;
    bool flashHoldsPackage = false;
};

void Expect(const Case& c, UpdateHarness& h) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(h.Ending(), c.ending.returned);
    EXPECT_EQ(h.ErrorBoxes(), c.ending.boxes);
    EXPECT_EQ(h.context.CallsOf(ContextCall::Kind::restoreControls).size(),
              c.ending.restored ? 1u : 0u);
    EXPECT_EQ(h.context.updateBusy.load(), c.ending.restored ? 0 : 1);
    EXPECT_EQ(h.context.StatusText(), c.ending.statusLine);
    EXPECT_EQ(h.context.ControlState().execute, c.ending.executeEnabled);
    if (c.wire) {
        EXPECT_EQ(h.ReceivedKinds(), *c.wire);
    }
    EXPECT_EQ(h.Received(MessageKind::eraseRange), c.eraseSends);
    EXPECT_EQ(h.Received(MessageKind::writeBlock), c.blockSends);
    EXPECT_EQ(h.FlashHoldsPackage(), c.flashHoldsPackage);
}

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        UpdateHarness harness;
        c.arrange(harness);
        harness.RunUpdate();
        harness.device.WaitUntilIdle(5s);
        Expect(c, harness);
    }
}

// The waits of the run outside the plan.
TEST(UpdateEndings, WaitsOfTheRun) {
    const std::vector<MessageKind> all = [] {
        std::vector<MessageKind> wire = upToStart;
        wire.insert(wire.end(), 2, MessageKind::eraseRange);
        wire.insert(wire.end(), 226, MessageKind::writeBlock);
        wire.push_back(MessageKind::finishUpdate);
        return wire;
    }();
    RunCases({
        {"IdentityRequest cannot be sent", [](UpdateHarness& h) { h.midiOut.Close(); },
         errorEnding(cannotOpenOut), std::vector<MessageKind>{}},
        {"no identity reply",
         [](UpdateHarness& h) { h.device.AddFault(Fault::Drop(MessageKind::identityRequest)); },
         errorEnding(timeOut1), Prefix(1)},
        {"identity not supported: no maker command",
         [](UpdateHarness& h) {
             h.device.SetIdentity({0x2C, 0x01, 0x10, 0x00});
         },
         errorEnding(illegal), Prefix(1)},
        {"OpenSession unanswered",
         [](UpdateHarness& h) { h.device.AddFault(Fault::Drop(MessageKind::openSession)); },
         errorEnding(timeOut1), Prefix(2)},
        {"OpenSession refused with 3",
         [](UpdateHarness& h) { h.device.AddFault(Fault::Refuse(MessageKind::openSession, 3)); },
         errorEnding(transfer), Prefix(2)},
        // Without a BOOT section the run goes on; the query still owes its
        // reply, so CheckVersion's own is held back for it.
        {"QueryDeviceInfo unanswered: the version check cannot be told",
         [](UpdateHarness& h) { h.device.AddFault(Fault::Drop(MessageKind::queryDeviceInfo)); },
         errorEnding(refused), Prefix(4)},
        // The device answers in order: CheckVersion's answer follows the late tag.
        {"QueryDeviceInfo answered past its limit: the run goes on",
         [](UpdateHarness& h) {
             const auto limit = TestTiming().deviceInfoLimit;
             h.device.AddFault(Fault::DelayReply(MessageKind::queryDeviceInfo, limit * 3 / 2));
             h.device.AddFault(Fault::DelayReply(MessageKind::checkVersion, limit * 2 / 3));
         },
         completedEnding, all, 2, 226, true},
        {"QueryDeviceInfo refused: the run goes on at once",
         [](UpdateHarness& h) {
             h.device.AddFault(Fault::Refuse(MessageKind::queryDeviceInfo, 5));
         },
         completedEnding, all, 2, 226, true},
        {"CheckVersion unanswered",
         [](UpdateHarness& h) { h.device.AddFault(Fault::Drop(MessageKind::checkVersion)); },
         errorEnding(refused), Prefix(4)},
        {"CheckVersion refused by the device",
         [](UpdateHarness& h) { h.device.SetVersionPolicy(VersionPolicy::refuseAll, 0); },
         errorEnding(refused), Prefix(4)},
        {"StartUpdate unanswered",
         [](UpdateHarness& h) { h.device.AddFault(Fault::Drop(MessageKind::startUpdate)); },
         errorEnding(timeOut1), Prefix(5)},
        {"StartUpdate answered 11: restart, no flash touched",
         [](UpdateHarness& h) { h.device.SetMode(DeviceMode::normal); },
         {{}, true, restart, false, RunEnding::restartRequested},
         Prefix(5)},
        {"StartUpdate answered 101", [](UpdateHarness& h) { h.device.SetBatteryLow(true); },
         errorEnding(lowBattery), Prefix(5)},
        {"StartUpdate answered 1",
         [](UpdateHarness& h) { h.device.AddFault(Fault::Refuse(MessageKind::startUpdate, 1)); },
         errorEnding(transfer), Prefix(5)},
        // Not an abort: the controls come back.
        {"StartUpdate answered 255 by the device",
         [](UpdateHarness& h) { h.device.AddFault(Fault::Refuse(MessageKind::startUpdate, 0xFF)); },
         errorEnding(transfer), Prefix(5)},
        // The device refused to finish: the update has not taken.
        {"FinishUpdate answered with a non-zero status",
         [](UpdateHarness& h) { h.device.AddFault(Fault::Refuse(MessageKind::finishUpdate, 9)); },
         errorEnding(transfer, "Data transmit  4096 / 4096 "), all, 2, 226, true},
        {"FinishUpdate unanswered",
         [](UpdateHarness& h) { h.device.AddFault(Fault::Drop(MessageKind::finishUpdate)); },
         errorEnding(transfer, "Data transmit  4096 / 4096 "), all, 2, 226, true},
    });
}

// A status in place of the identity or the boot tag is an answer: the run
// does not wait out the limit. The limits here are the real ones, so a run
// that waited would end with a time-out text instead.
TEST(UpdateEndings, AStatusAnswersTheIdentityAndDeviceInfoWaitsAtOnce) {
    const struct {
        const char* name;
        MessageKind kind;
        std::uint8_t status;
        Ending ending;
        std::vector<MessageKind> wire;
    } cases[] = {
        {"identity refused", MessageKind::identityRequest, 3, errorEnding(illegal), Prefix(1)},
        {"identity answered with status 0", MessageKind::identityRequest, 0, errorEnding(illegal),
         Prefix(1)},
        // No BOOT section in the package: the run goes on without the tag.
        {"device info refused", MessageKind::queryDeviceInfo, 3, completedEnding, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HarnessOptions options;
        options.timing.identityLimit = updateTiming.identityLimit;
        options.timing.deviceInfoLimit = updateTiming.deviceInfoLimit;
        UpdateHarness harness(options);
        harness.device.AddFault(Fault::Refuse(c.kind, c.status));
        harness.StartUpdate();
        ASSERT_TRUE(harness.JoinUpdate(20s));
        EXPECT_EQ(harness.Ending(), c.ending.returned);
        EXPECT_EQ(harness.ErrorBoxes(), c.ending.boxes);
        EXPECT_EQ(harness.context.StatusText(), c.ending.statusLine);
        if (!c.wire.empty()) {
            EXPECT_EQ(harness.ReceivedKinds(), c.wire);
        }
    }
}

TEST(UpdateEndings, RestartRequestSetsAwaitingRestart) {
    UpdateHarness harness;
    harness.device.SetMode(DeviceMode::normal);
    harness.device.FillFlash(0x3C);
    harness.RunUpdate();
    EXPECT_EQ(harness.Ending(), RunEnding::restartRequested);
    EXPECT_TRUE(harness.context.awaitingRestart.load());
    const Bytes untouched(4096, 0x3C);
    EXPECT_EQ(harness.ReadFlash(0x149000, 4096), untouched);
    EXPECT_EQ(harness.ReadFlash(0x68000, 4096), untouched);
}

TEST(UpdateEndings, EraseRetries) {
    RunCases({
        {"refused six times, then accepted: 7 sends",
         [](UpdateHarness& h) {
             h.device.AddFault(Fault::Refuse(MessageKind::eraseRange, 4).Times(6));
         },
         completedEnding, std::nullopt, 7 + 1, 226, true},
        {"refused seven times",
         [](UpdateHarness& h) {
             h.device.AddFault(Fault::Refuse(MessageKind::eraseRange, 4).Times(7));
         },
         errorEnding(transfer, erasing), std::nullopt, 7, 0},
        {"unanswered: never sent again",
         [](UpdateHarness& h) { h.device.AddFault(Fault::Drop(MessageKind::eraseRange)); },
         errorEnding(timeOut3, erasing), std::nullopt, 1, 0},
        {"MAIN's erase refused seven times after INFO's",
         [](UpdateHarness& h) {
             h.device.AddFault(Occurrences(Fault::Refuse(MessageKind::eraseRange, 4), 2, 7));
         },
         errorEnding(transfer, erasing), std::nullopt, 8, 0},
    });
}

TEST(UpdateEndings, BlockRetries) {
    const auto refuse = [](std::uint32_t first, std::uint32_t n) {
        return Occurrences(Fault::Refuse(MessageKind::writeBlock, 6), first, n);
    };
    const auto drop = [](std::uint32_t first, std::uint32_t n) {
        return Occurrences(Fault::Drop(MessageKind::writeBlock), first, n);
    };
    // Answers that come past the block's limit, yet before the send after next is due.
    const auto lateAnswers = [](UpdateHarness& h, std::uint32_t first, std::uint32_t n) {
        const auto delay = TestTiming().writeBlockLimit * 3 / 2;
        h.device.AddFault(
            Occurrences(Fault::DelayReply(MessageKind::writeBlock, delay), first, n));
    };
    RunCases({
        // Each answer pays what the send before it owed; the 32nd send's wait
        // gets the 31st send's answer, and the counts of sends and answers match.
        {"31 answers past the limit, then accepted",
         [&](UpdateHarness& h) { lateAnswers(h, 1, 31); }, completedEnding, std::nullopt, 2,
         226 + 31, true},
        // A lost answer can never be told from a late one: every later answer
        // pays for the send before it, so the block is never acknowledged.
        {"one send lost: its block fails", [&](UpdateHarness& h) { h.device.AddFault(drop(1, 1)); },
         errorEnding(timeOut2, firstMainBlock), std::nullopt, 2, 32},
        {"31 refusals, then accepted; the next block has 32 sends again",
         [&](UpdateHarness& h) {
             h.device.AddFault(refuse(1, 31));
             h.device.AddFault(refuse(33, 31));
         },
         completedEnding, std::nullopt, 2, 226 + 62, true},
        {"32 time-outs", [&](UpdateHarness& h) { h.device.AddFault(drop(1, 32)); },
         errorEnding(timeOut2, firstMainBlock), std::nullopt, 2, 32},
        {"32 refusals", [&](UpdateHarness& h) { h.device.AddFault(refuse(1, 32)); },
         errorEnding(transfer, firstMainBlock), std::nullopt, 2, 32},
        {"31 refusals, the last a time-out",
         [&](UpdateHarness& h) {
             h.device.AddFault(refuse(1, 31));
             h.device.AddFault(drop(32, 1));
         },
         errorEnding(timeOut2, firstMainBlock), std::nullopt, 2, 32},
        {"31 time-outs, the last a refusal",
         [&](UpdateHarness& h) {
             h.device.AddFault(refuse(1, 32));
             lateAnswers(h, 1, 31);
         },
         errorEnding(transfer, firstMainBlock), std::nullopt, 2, 32},
        {"INFO's block corrupted on the way 32 times",
         [&](UpdateHarness& h) {
             h.device.AddFault(
                 Occurrences(Fault::CorruptReceived(MessageKind::writeBlock), 226, 32));
         },
         errorEnding(transfer, "Data transmit  0 / 4096 "), std::nullopt, 2, 225 + 32},
    });
}

}  // namespace
}  // namespace updater::testing
