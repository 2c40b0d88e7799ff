// One command-line update against an emulated device, in process, with the
// times scaled down: each ending and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include "DialogRig.h"
#include "PackageFlash.h"
#include "SharedText.h"
#include "PackageResource.h"
#include "RunEndingPrinter.h"
#include "TempDirectory.h"
#include "emulator/EmulatedDevice.h"
#include "emulator/OldFirmware.h"
#include "midi/virtual/VirtualBus.h"
#include "session/NextStep.h"
#include "shell/cli/CliOptions.h"
#include "shell/cli/CommandLineRun.h"
#include "shell/demo/DemoDevice.h"
#include "support/OutputFile.h"

namespace updater::shell::cli {
namespace {

using namespace std::chrono_literals;
using emulator::DeviceMode;
using emulator::EmulatedDevice;
using emulator::Fault;
using emulator::MessageKind;
using emulator::OldFirmwareImage;
using support::OpenOutputFile;
using support::WriteAndClose;

using updater::testing::SharedText;

// The stream writes straight into `text` and keeps a pointer to it, so `text` must stay declared
// first: members are built in order and destroyed in reverse. `str` can be read while a run is
// still writing, and the interrupt and pause tests rely on that.
struct SharedStream {
    SharedText text;
    std::ostream stream{&text};
    std::string str() const { return text.Text(); }
};

// Member order matters: the device is built on the bus, and `held` comes last so that a port
// opened on the bus is given back before the bus goes. The device is not attached here. A test
// attaches it itself, before or after setting modes and faults, as the case needs.
struct CliRig {
    midi::VirtualBus bus;
    EmulatedDevice device{bus, "KIVU RX Tandem Series"};
    SharedStream out;
    SharedStream err;
    std::unique_ptr<midi::OutputConnection> held;  // another opener's, when a case needs one

    // Normal mode makes a run go through the restart; tests that skip it set the update mode
    // themselves. The first time is how long the device stays before it goes away, the second how
    // long it is gone, so a default restart takes about 20 ms.
    CliRig() {
        device.SetMode(DeviceMode::normal);
        device.SetRestartTiming({10ms, 10ms});
    }
    // Streams cannot be copied, so the setup refers to the rig's own two, and the rig must outlive
    // the run made from it. The tests declare the rig first for that reason. With no port choices
    // the run finds the device by itself.
    CommandLineSetup Setup(std::optional<PortChoice> in = {},
                           std::optional<PortChoice> outPort = {}) {
        // The values are matched to the fields by position, and the one bus serves as both the
        // input and the output side. The timing is scaled here, so a test that changes a time in
        // the returned setup gives it in real, unscaled milliseconds.
        return {bus,        bus,     1,
                in,         outPort, out.stream,
                err.stream, false,   ScaledDown(DialogTiming{}, testing::timeDivisor)};
    }
};

TEST(CliRun, CompletesThroughTheRestartWithStatusZero) {
    CliRig rig;
    ASSERT_TRUE(rig.device.Attach());
    CommandLineRun run(rig.Setup());
    EXPECT_EQ(run.Run(), ExitStatus::completed);
    EXPECT_TRUE(updater::testing::FlashHoldsPackage(rig.device, FindPackageResource()));
    const std::string out = rig.out.str();
    // Each text is looked for by itself in the whole output, so the order of this list says
    // nothing about the order of printing.
    for (const char* line :
         {"KIVU RX-14 Tandem System v1.20 Updater\n", "MIDI IN:  [0] KIVU RX Tandem Series\n",
          "Ready for firmware update! Please restart the device.\n",
          "Waiting for the device to restart...\n", "Step 0/4\n", "Erasing Flash memory.\n",
          // The time left follows only once a second has been measured.
          "100%  Data transmit  921600 / 921600   (whole update 99 %", "Step 4/4\n",
          "Version update completed.\n",
          "Do not unplug the device or close this window until the update has completed.\n",
          "The update has completed: it is safe to unplug the device.\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
    }
    EXPECT_EQ(rig.err.str(), "");
}

TEST(CliRun, EachEndingHasItsStatus) {
    // `setUp` runs after the device is attached, unlike in the interrupt test below. The case that
    // holds the device needs this, since output 0 exists once the device is on the bus, and so
    // does the case that detaches it.
    const struct {
        const char* what;
        std::function<void(CliRig&)> setUp;
        std::optional<PortChoice> in;
        ExitStatus status;
        const char* error;
    } cases[] = {
        {"error in the run",
         [](CliRig& r) { r.device.AddFault(Fault::Refuse(MessageKind::openSession, 3)); },
         {},
         ExitStatus::updateError,
         "Error: Transfer error occurred.\n"},
        {"low battery",
         [](CliRig& r) { r.device.SetBatteryLow(true); },
         {},
         ExitStatus::updateError,
         "Error: Low Battery\n"},
        {"version refused",
         [](CliRig& r) { r.device.SetVersionPolicy(emulator::VersionPolicy::refuseAll, 0); },
         {},
         ExitStatus::updateError,
         "Error: Cannot be updated to this version.\n"},
        // Errors inside the plan, after the restart.
        {"erase unanswered",
         [](CliRig& r) { r.device.AddFault(Fault::Drop(MessageKind::eraseRange)); },
         {},
         ExitStatus::updateError,
         "Error: Time out error(3)\n"},
        {"block unanswered",
         [](CliRig& r) { r.device.AddFault(Fault::Drop(MessageKind::writeBlock).Times(32)); },
         {},
         ExitStatus::updateError,
         "Error: Time out error(2)\n"},
        // The whole image went over; the status line shows the transfer done.
        {"FinishUpdate refused",
         [](CliRig& r) { r.device.AddFault(Fault::Refuse(MessageKind::finishUpdate, 5)); },
         {},
         ExitStatus::updateError,
         "Error: Transfer error occurred.\n"},
        {"FinishUpdate unanswered",
         [](CliRig& r) { r.device.AddFault(Fault::Drop(MessageKind::finishUpdate)); },
         {},
         ExitStatus::updateError,
         "Error: Transfer error occurred.\n"},
        {"no device",
         [](CliRig& r) { r.device.Detach(); },
         {},
         ExitStatus::cannotStart,
         "Error: Can't open MIDI Out device.\n"},
        {"port refused",
         [](CliRig& r) { r.bus.Refuse(midi::BusOperation::inputOpen); },
         {},
         ExitStatus::cannotStart,
         "Error: Can't open MIDI In device.\n"},
        {"device held by another program",
         [](CliRig& r) { r.held = r.bus.OpenOutput(0); },
         {},
         ExitStatus::cannotStart,
         "Error: Can't open MIDI Out device.\nThe MIDI device \"KIVU RX Tandem Series\" is in "
         "use: another MIDI program holds it; close that program and try again.\n"},
        {"named port missing", [](CliRig&) {}, PortChoice{{}, "Nothing"}, ExitStatus::usage,
         "No MIDI IN port \"Nothing\" (see --list)\n"},
        {"numbered port missing", [](CliRig&) {}, PortChoice{5, {}}, ExitStatus::usage,
         "No MIDI IN port 5 (see --list)\n"},
    };
    for (const auto& c : cases) {
        CliRig rig;
        ASSERT_TRUE(rig.device.Attach());
        c.setUp(rig);
        CommandLineRun run(rig.Setup(c.in));
        EXPECT_EQ(run.Run(), c.status) << c.what;
        // An error ending's text, then on its own line what to do.
        std::string expected = c.error;
        // `Outcomes` is read after `Run` has returned. A run that stopped before it had an ending,
        // or whose ending is no error, adds no advice, and then the table's text is the whole of
        // the error output. The order of the tests matters: the list must have an entry, and that
        // entry an ending, before either is read.
        if (!run.Outcomes().empty() && run.Outcomes()[0].ending &&
            IsError(*run.Outcomes()[0].ending)) {
            expected += std::string(session::NextStepText(*run.Outcomes()[0].ending)) + "\n";
        }
        EXPECT_EQ(rig.err.str(), expected) << c.what;
    }
}

// The statuses the usage text promises, one for every way a run can end.
TEST(CliRun, EveryRunEndingHasItsExitStatus) {
    // The list is kept by hand, and the loop cannot tell that an ending is absent from it, so a
    // new `RunEnding` needs its own line here.
    const struct {
        RunEnding ending;
        ExitStatus status;
    } cases[] = {
        {RunEnding::completed, ExitStatus::completed},
        {RunEnding::restartRequested, ExitStatus::interruptedWaiting},
        {RunEnding::aborted, ExitStatus::interrupted},
        {RunEnding::cannotOpenMidiOut, ExitStatus::updateError},
        {RunEnding::timeOutError1, ExitStatus::updateError},
        {RunEnding::timeOutError2, ExitStatus::updateError},
        {RunEnding::timeOutError3, ExitStatus::updateError},
        {RunEnding::illegalDevice, ExitStatus::updateError},
        {RunEnding::transferError, ExitStatus::updateError},
        {RunEnding::versionRefused, ExitStatus::updateError},
        {RunEnding::lowBattery, ExitStatus::updateError},
    };
    for (const auto& c : cases) {
        // The leading `::` is needed to reach GoogleTest: inside this namespace a plain
        // `testing::` finds the project's own helpers, such as `testing::timeDivisor`. Comparing
        // through `ToInt` makes a failure print the status numbers.
        EXPECT_EQ(ToInt(ExitStatusOf(c.ending)), ToInt(c.status)) << ::testing::PrintToString(c.ending);
    }
}

// After the restart the run goes on on the ports of the names it started on,
// not on whatever the window's scan would pick: here a device of the known
// name is plugged in beside them.
// A device attached while the chosen one restarts takes its old number: the
// run goes on on the chosen device's own ports, found by name.
TEST(CliRun, PortsChosenByNameOrNumberAreFoundAgainAfterTheRestart) {
    // Ports are numbered in the order of attaching: the decoy is 0 and "Other" is 1. Both cases
    // therefore choose "Other", but after the restart number 1 belongs to "Newcomer", so a run
    // that kept the number would update the wrong device.
    const struct {
        const char* what;
        PortChoice in;
        PortChoice out;
    } cases[] = {
        {"by number", PortChoice{1, {}}, PortChoice{1, {}}},
        {"by name", PortChoice{{}, "Other"}, PortChoice{{}, "Other"}},
    };
    for (const auto& c : cases) {
        CliRig rig;
        ASSERT_TRUE(rig.device.Attach());  // the decoy: the name the scan looks for
        // It is put in update mode so that it could take an update at once if the run picked it by
        // mistake.
        rig.device.SetMode(DeviceMode::update);
        EmulatedDevice other(rig.bus, "Other");
        other.SetMode(DeviceMode::normal);
        // The 100 ms of absence give the thread below, which looks every millisecond, time to
        // attach "Newcomer" before "Other" returns.
        other.SetRestartTiming({10ms, 100ms});
        ASSERT_TRUE(other.Attach());
        EmulatedDevice newcomer(rig.bus, "Newcomer");
        newcomer.SetMode(DeviceMode::update);
        std::atomic<bool> stop{false};
        // Waits for "Other" to drop off the bus and then takes its place. The `stop` flag also
        // ends the wait when the run finishes without any restart; otherwise the join below would
        // hang.
        std::thread attachMeanwhile([&] {
            while (!stop.load() && other.IsAttached()) std::this_thread::sleep_for(1ms);
            // Checked again because the loop also ends on `stop`, and then nothing should be
            // attached.
            if (!stop.load()) newcomer.Attach();  // listed at 1 now; "Other" comes back at 2
        });
        CommandLineRun run(rig.Setup(c.in, c.out));
        EXPECT_EQ(run.Run(), ExitStatus::completed) << c.what << "\n" << rig.err.str();
        // Must come before the join, and the join before `newcomer` is looked at, since the thread
        // may still be attaching it.
        stop.store(true);
        attachMeanwhile.join();
        EXPECT_TRUE(newcomer.IsAttached()) << c.what << ": attached during the restart";
        EXPECT_TRUE(updater::testing::FlashHoldsPackage(other, FindPackageResource())) << c.what;
        // Zero messages, so the run did not even ask the decoy or the newcomer for its identity.
        EXPECT_EQ(rig.device.Received().Size(), 0u) << c.what;
        EXPECT_EQ(newcomer.Received().Size(), 0u) << c.what;
    }
}

// --restart-timeout is how long the device may take to come back: neither
// the settle time it is then given nor the update after it counts.
TEST(CliRun, TheRestartLimitIsForTheDeviceToComeBack) {
    // The device is back about 20 ms after the restart begins, well inside both limits. In the
    // first case the 300 ms settle time alone exceeds the 150 ms limit; in the second the slowed
    // flash makes the update exceed 100 ms. If either counted towards the limit, the run would end
    // early.
    const struct {
        const char* what;
        std::chrono::milliseconds settle;
        std::chrono::milliseconds limit;
        emulator::FlashTiming flash;
    } cases[] = {
        {"back within the limit, settling past it", 300ms, 150ms, {}},
        {"back at once, the update outlasting the limit", 5ms, 100ms, {0ns, 250ns}},
    };
    for (const auto& c : cases) {
        CliRig rig;
        rig.device.SetFlashTiming(c.flash);
        ASSERT_TRUE(rig.device.Attach());
        CommandLineSetup setup = rig.Setup();
        // Set on the already scaled timing, so these are real milliseconds and compare directly
        // with the limit.
        setup.timing.restartSettle = c.settle;
        setup.restartTimeout = c.limit;
        CommandLineRun run(setup);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(run.Run(), ExitStatus::completed) << c.what << "\n" << rig.err.str();
        // Proves that the case tests what it names: a run that finished within the limit would
        // complete whichever way the limit was counted.
        EXPECT_GT(std::chrono::steady_clock::now() - started, c.limit) << c.what;
        EXPECT_TRUE(updater::testing::FlashHoldsPackage(rig.device, FindPackageResource()))
            << c.what;
    }
}

// Ports listed well after the restarted device's notice, with no second
// notice: looked for as long as --restart-timeout allows.
TEST(CliRun, PortsListedLateAfterTheRestartAreFoundWithinTheRestartLimit) {
    // The ports turn up 900 ms late against a limit of 2 s, then 1500 ms late against 400 ms, so
    // the two cases lie on either side of the limit with a wide margin for a slow machine.
    const struct {
        const char* what;
        std::chrono::milliseconds late;
        std::chrono::milliseconds limit;
        ExitStatus status;
    } cases[] = {
        {"within the limit, later than the window would look", 900ms, 2s, ExitStatus::completed},
        {"past the limit", 1500ms, 400ms, ExitStatus::deviceNotBack},
    };
    for (const auto& c : cases) {
        CliRig rig;
        ASSERT_TRUE(rig.device.Attach());
        // Set once the device is attached, so that the run can start on its ports and it is their
        // return after the restart that comes late.
        rig.bus.SetLatePorts(c.late);
        CommandLineSetup setup = rig.Setup();
        setup.restartTimeout = c.limit;
        CommandLineRun run(setup);
        EXPECT_EQ(run.Run(), c.status) << c.what << "\n" << rig.err.str();
        // Checked both ways: a completed run must have written the package, and a run that gave up
        // must not have.
        EXPECT_EQ(updater::testing::FlashHoldsPackage(rig.device, FindPackageResource()),
                  c.status == ExitStatus::completed)
            << c.what;
    }
}

// A device that does not come back after its restart is waited for as long
// as --restart-timeout allows, then the command line ends with its status
// and says what to do.
TEST(CliRun, ADeviceThatDoesNotComeBackEndsTheWait) {
    CliRig rig;
    // The device leaves after 10 ms, so the run does get as far as waiting, and an hour away is
    // longer than the test can last.
    rig.device.SetRestartTiming({10ms, std::chrono::hours(1)});
    ASSERT_TRUE(rig.device.Attach());
    CommandLineSetup setup = rig.Setup();
    setup.restartTimeout = 300ms;
    CommandLineRun run(setup);
    EXPECT_EQ(run.Run(), ExitStatus::deviceNotBack);
    EXPECT_NE(rig.out.str().find("Waiting for the device to restart...\n"), std::string::npos);
    // The limit set above is 300 ms, yet the text says 1 s: it speaks in whole seconds, and a
    // limit below one second is not shown as 0.
    EXPECT_EQ(rig.err.str(),
              "The device did not come back within 1 s of its restart: reconnect it and run "
              "kivu-updater-cli again.\n");
}

// What the README tells a user whose update failed: the device stays in its
// update mode, and running the update again is the cure. One lost block
// makes every later answer pay for the send before it, so the first run
// ends with the block time-out; the second needs no restart and completes.
TEST(CliRun, AnUpdateThatFailedCompletesWhenRunAgain) {
    CliRig rig;
    // Set before the device is attached and aimed at the third WriteBlock alone, so the fault is
    // used up in the first run and the second one meets a device without faults.
    rig.device.AddFault(Fault::Drop(MessageKind::writeBlock).At(3));
    ASSERT_TRUE(rig.device.Attach());
    {
        // The inner block ends the first run's life before the second is made on the same bus.
        CommandLineRun first(rig.Setup());
        EXPECT_EQ(first.Run(), ExitStatus::updateError);
        EXPECT_EQ(rig.err.str(), "Error: Time out error(2)\n" +
                                     std::string(session::NextStepText(RunEnding::timeOutError2)) +
                                     "\n");
    }
    EXPECT_EQ(rig.device.Mode(), DeviceMode::update);
    // Makes sure that it is the second run that writes the package; otherwise the last check of
    // this test could pass on the first run's work.
    EXPECT_FALSE(updater::testing::FlashHoldsPackage(rig.device, FindPackageResource()));

    // Both runs print into the same stream. Cutting off as many characters as the first run left
    // gives the second run's text, without which the first run's "Waiting for the device to
    // restart" would be found. The error stream still holds the first run's error, so it is not
    // checked again.
    const std::string firstOutput = rig.out.str();
    CommandLineRun second(rig.Setup());
    EXPECT_EQ(second.Run(), ExitStatus::completed);
    const std::string secondOutput = rig.out.str().substr(firstOutput.size());
    EXPECT_EQ(secondOutput.find("Waiting for the device to restart"), std::string::npos)
        << secondOutput;
    EXPECT_NE(secondOutput.find("Version update completed."), std::string::npos) << secondOutput;
    EXPECT_TRUE(updater::testing::FlashHoldsPackage(rig.device, FindPackageResource()));
}

// The completion text follows the device's answer to FinishUpdate only after
// the pause the device relies on, here longer than the tests' usual one.
TEST(CliRun, TheCompletionTextWaitsForThePauseAfterTheFinish) {
    CliRig rig;
    rig.device.SetMode(DeviceMode::update);
    ASSERT_TRUE(rig.device.Attach());
    CommandLineSetup setup = rig.Setup();
    // Replaces the scaled pause, so the run waits a real 400 ms.
    setup.timing.update.pauseBeforeCompleted = 400ms;
    CommandLineRun run(setup);
    std::atomic<bool> done{false};
    // Starts as a failure, so the check after the join passes only if the run itself has set it.
    ExitStatus status = ExitStatus::updateError;
    // `Run` blocks until the update ends, so it gets a thread of its own while this one watches
    // the device and the output. `status` is a plain variable and is read after the join; `done`
    // is atomic because the loop reads it meanwhile.
    std::thread runner([&] {
        status = run.Run();
        done = true;
    });
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> finished;
    std::optional<Clock::time_point> completed;
    const auto limit = Clock::now() + 30s;
    while (!completed && Clock::now() < limit) {
        // Looked at before the text, so the finish is not stamped later than the text in the same
        // pass. If there were no pause, one pass would see both, the gap would be close to 0, and
        // the lower bound below would fail.
        if (!finished && rig.device.Received().CountOf(MessageKind::finishUpdate) > 0) {
            finished = Clock::now();
        }
        if (rig.out.str().find("Version update completed.") != std::string::npos) {
            completed = Clock::now();
        }
        if (done && !completed) {
            break;  // ended without the text
        }
        std::this_thread::sleep_for(1ms);
    }
    runner.join();
    EXPECT_EQ(status, ExitStatus::completed);
    // Both times must exist before they are dereferenced; the loop can also end by the 30 s limit
    // or with the run over.
    ASSERT_TRUE(finished && completed);
    // The finish is seen by polling, a little after it arrived.
    EXPECT_GE(*completed - *finished, 400ms - 50ms);
    // Together the bounds accept a measured gap from 350 ms up to just under 1900 ms. The upper
    // one is wide so that a busy machine does not fail it.
    EXPECT_LT(*completed - *finished, 400ms + 1500ms);
}

TEST(CliRun, PortsChosenByNameOrNumberAreUsed) {
    CliRig rig;
    // Attached first, "Other" takes number 0 and the rig's device number 1. The input is then
    // chosen by that number and the output by name, so both ways are used in one run and must lead
    // to the same device.
    EmulatedDevice other(rig.bus, "Other");
    ASSERT_TRUE(other.Attach());
    rig.device.SetMode(DeviceMode::update);
    ASSERT_TRUE(rig.device.Attach());
    CommandLineRun run(rig.Setup(PortChoice{1, {}}, PortChoice{{}, "KIVU RX Tandem Series"}));
    EXPECT_EQ(run.Run(), ExitStatus::completed);
    EXPECT_NE(rig.out.str().find("MIDI IN:  [1] KIVU RX Tandem Series\n"), std::string::npos);
    EXPECT_EQ(other.Received().Size(), 0u);
}

// The run works on a second thread, this one waits until the wanted phase is reached, and
// `Interrupt` is then called from here while `Run` is still busy.
TEST(CliRun, InterruptEndsLikeClosingTheWindow) {
    const struct {
        const char* what;
        std::function<void(CliRig&)> setUp;
        std::function<bool(CliRig&)> reached;
        ExitStatus status;
    } cases[] = {
        {"waiting for the restart",
         [](CliRig& r) {
             // The device stays on the bus for an hour before it restarts, so the run is still
             // waiting when the interrupt comes.
             r.device.SetRestartTiming({std::chrono::hours(1), 0ms});
         },
         [](CliRig& r) { return r.out.str().find("Waiting") != std::string::npos; },
         ExitStatus::interruptedWaiting},
        {"waiting for a reply",
         [](CliRig& r) { r.device.AddFault(Fault::Drop(MessageKind::identityRequest)); },
         [](CliRig& r) { return r.device.Received().Size() > 0; }, ExitStatus::interrupted},
        {"writing blocks",
         [](CliRig& r) {
             // Update mode leads straight to the transfer, with no restart first.
             r.device.SetMode(DeviceMode::update);
             // The flash is slowed so that the transfer is still going on when the sixth
             // WriteBlock has been counted; a clean update sends 226.
             r.device.SetFlashTiming({0ns, 2us});
         },
         [](CliRig& r) { return r.device.Received().CountOf(MessageKind::writeBlock) > 5; },
         ExitStatus::interrupted},
    };
    for (const auto& c : cases) {
        CliRig rig;
        // Here the faults and modes are set before the device is attached, so they are in force
        // from its first message.
        c.setUp(rig);
        ASSERT_TRUE(rig.device.Attach());
        CommandLineRun run(rig.Setup());
        std::atomic<bool> stop{false};
        // Starts as `completed`, which none of these cases expects, so a status that was not set
        // would fail the test.
        ExitStatus status = ExitStatus::completed;
        std::chrono::steady_clock::duration afterInterrupt{};
        std::thread runner([&] {
            status = run.Run();
            stop = true;
        });
        const auto limit = std::chrono::steady_clock::now() + 20s;
        // Ends when the phase is reached, when the run is over or after 20 s; the two checks below
        // tell which it was.
        while (!stop && std::chrono::steady_clock::now() < limit) {
            if (c.reached(rig)) {
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        // The phase must be under way when the interrupt comes, or the case
        // tests another phase than it names.
        EXPECT_TRUE(c.reached(rig)) << c.what << ": not reached";
        EXPECT_FALSE(stop) << c.what << ": the run ended before the interrupt";
        const auto start = std::chrono::steady_clock::now();
        // The clock is started before this call and stopped after the join, so the 1 s limit
        // covers the whole way from the interrupt to the return of `Run`.
        run.Interrupt();
        runner.join();
        afterInterrupt = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_LT(afterInterrupt, 1s) << c.what;
        // An interrupt is not reported as an error: the exit status alone tells it apart from a
        // completed run.
        EXPECT_EQ(rig.err.str(), "") << c.what;
    }
}

// Where the embedded package's payloads lie, in the package and in flash.
using updater::testing::PayloadPlacement;
constexpr PayloadPlacement infoPayload = updater::testing::embeddedInfoPayload;
constexpr PayloadPlacement mainPayload = updater::testing::embeddedMainPayload;

// The three states a run can leave in these tests: the old firmware as it was, the old firmware
// with the INFO range erased and MAIN still old, or both payloads written.
enum class FlashAfter { untouched, infoErased, package };

// Starts from the old image and changes just the ranges concerned, so comparing a whole flash with
// it also finds a byte written outside the two payloads.
std::vector<std::uint8_t> ExpectedFlash(FlashAfter after) {
    std::vector<std::uint8_t> flash = OldFirmwareImage();
    if (after == FlashAfter::infoErased) {
        // Erased flash reads as 0xFF.
        std::fill_n(flash.begin() + infoPayload.flashAddress, infoPayload.length, 0xFF);
    }
    if (after == FlashAfter::package) {
        const std::span<const std::uint8_t> package = FindPackageResource();
        for (const PayloadPlacement& p : {infoPayload, mainPayload}) {
            // The offset in the package and the address in flash are different numbers; the
            // package's bytes outside the two payloads do not go to flash.
            std::copy_n(package.begin() + static_cast<std::ptrdiff_t>(p.packageOffset), p.length,
                        flash.begin() + p.flashAddress);
        }
    }
    return flash;
}

// A file that cannot be opened gives an empty vector, which the callers' size check then catches.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Rules out a flash test that passes on a flash nobody touched.
TEST(CliFlashOut, TheOldFirmwareIsFixedAndTellsUntouchedFromErasedAndWritten) {
    const std::vector<std::uint8_t> old = OldFirmwareImage();
    ASSERT_EQ(old.size(), 2u * 1024 * 1024);
    // Made anew at each call, and the tests compare separately made images, so two calls must
    // agree byte for byte.
    EXPECT_EQ(old, OldFirmwareImage());
    // With no 0xFF in the old image, any erased byte differs from what was there, so even a
    // partial erase shows.
    EXPECT_EQ(std::count(old.begin(), old.end(), 0xFF), 0);
    const std::vector<std::uint8_t> written = ExpectedFlash(FlashAfter::package);
    for (const PayloadPlacement& p : {infoPayload, mainPayload}) {
        // Each payload must differ from the old bytes in its place, or a run that skipped it would
        // look as if it had written it.
        EXPECT_FALSE(std::equal(old.begin() + p.flashAddress,
                                old.begin() + p.flashAddress + p.length,
                                written.begin() + p.flashAddress))
            << std::hex << p.flashAddress;
    }
    DemoDevice demo;
    EXPECT_EQ(demo.FlashContents(), old) << "before it is plugged in";
    ASSERT_TRUE(demo.Attach(1));
    EXPECT_EQ(demo.FlashContents(), old) << "once it is plugged in";
}

// The emulated device as the command line builds it from its arguments, the
// run with the times scaled down, and the flash written as --flash-out does.
TEST(CliFlashOut, HoldsWhatTheRunLeftInTheDevice) {
    // The first string runs from "erase#1:refuse=5" to "erase#7:refuse=5", the second from erase#2
    // to erase#8. Seven refusals use up the first send and its six resends, and the second string
    // leaves erase 1, the INFO erase, to succeed. The parentheses around the "erase#" part build a
    // string first, because two literals cannot be added.
    std::string sevenEraseRefusals;
    std::string sevenMainEraseRefusals;
    for (int n = 1; n <= 7; ++n) {
        sevenEraseRefusals += (n > 1 ? "," : "") + ("erase#" + std::to_string(n)) + ":refuse=5";
        // The INFO erase is the first; the MAIN erase and its resends follow.
        sevenMainEraseRefusals +=
            (n > 1 ? "," : "") + ("erase#" + std::to_string(n + 1)) + ":refuse=5";
    }
    const struct {
        const char* what;
        std::vector<std::string> args;
        ExitStatus status;
        FlashAfter flash;
        // A refused or corrupted block counts as received, so one resend turns 226 into 227. That
        // also makes write#226 the last block of a clean run. The runs that fail at the identity
        // or an erase send no block.
        std::size_t writeBlocks;  // WriteBlock messages the device received
    } cases[] = {
        {"clean run", {"--update-mode"}, ExitStatus::completed, FlashAfter::package, 226},
        {"from normal mode", {"--normal-mode"}, ExitStatus::completed, FlashAfter::package, 226},
        {"identity lost", {"--update-mode", "--faults", "identity#1:drop"},
         ExitStatus::updateError, FlashAfter::untouched, 0},
        {"INFO erase refused 7 times", {"--update-mode", "--faults", sevenEraseRefusals},
         ExitStatus::updateError, FlashAfter::untouched, 0},
        {"MAIN erase refused 7 times", {"--update-mode", "--faults", sevenMainEraseRefusals},
         ExitStatus::updateError, FlashAfter::infoErased, 0},
        {"a block corrupted on arrival is sent again",
         {"--update-mode", "--faults", "write#3:corrupt-data"},
         ExitStatus::completed,
         FlashAfter::package,
         227},
        {"the last block refused once is sent again",
         {"--update-mode", "--faults", "write#226:refuse=9"},
         ExitStatus::completed,
         FlashAfter::package,
         227},
    };
    testing::TempDirectory dir;
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--emulate", "--link-rate", "0", "--flash-us-per-byte",
                                         "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The same parser that reads the program's arguments sets up the device, so the fault
        // lists above are tested as text too. A parse error ends the test before the options are
        // used.
        const ParsedArguments parsed = ParseArguments(args);
        ASSERT_EQ(parsed.error, "") << c.what;
        DemoDevice demo(parsed.options.emulation);
        ASSERT_TRUE(demo.Attach(1));
        // Shortens the restart that the case from normal mode goes through.
        demo.Device()->SetRestartTiming({10ms, 10ms});
        SharedStream out;
        SharedStream err;
        CommandLineRun run({demo.Bus(), demo.Bus(), 1, {}, {}, out.stream, err.stream, false,
                            ScaledDown(DialogTiming{}, testing::timeDivisor)});
        EXPECT_EQ(run.Run(), c.status) << c.what << "\n" << err.str();
        // The flash alone cannot show a resend, since it ends up the same as after a clean run;
        // the count does.
        EXPECT_EQ(demo.Device()->Received().CountOf(MessageKind::writeBlock), c.writeBlocks)
            << c.what;

        const std::string path = dir / "flash.bin";
        std::string error;
        ASSERT_TRUE(WriteAndClose(OpenOutputFile(path, error), demo.FlashContents(), error))
            << error;
        const std::vector<std::uint8_t> flash = FileBytes(path);
        const std::vector<std::uint8_t> expected = ExpectedFlash(c.flash);
        // Must come before `std::mismatch`, which is given no end for the expected bytes: a longer
        // file would make it read past them, and a shorter one that matched so far would pass.
        ASSERT_EQ(flash.size(), expected.size()) << c.what;
        const auto mismatch = std::mismatch(flash.begin(), flash.end(), expected.begin());
        // The distance from the beginning is the flash address of the first wrong byte, because
        // the file holds the flash from address 0.
        EXPECT_TRUE(mismatch.first == flash.end())
            << c.what << ": first difference at 0x" << std::hex
            << (mismatch.first - flash.begin());
    }
}

}  // namespace
}  // namespace updater::shell::cli
