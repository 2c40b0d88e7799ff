// The dialog logic through a fake window, against emulated devices on the
// virtual bus: start-up, the state table, the restart after a device change,
// Rescan Device, and closing at each phase of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DialogRig.h"
#include "PackageFlash.h"
#include "PackageLayout.h"
#include "PackageResource.h"
#include "RunEndingPrinter.h"
#include "emulator/EmulatedDevice.h"
#include "shell/dialog/PackageVersion.h"

namespace updater::shell {
namespace {

using namespace std::chrono_literals;
using emulator::DeviceMode;
using emulator::EmulatedDevice;
using emulator::Fault;
using emulator::MessageKind;
using testing::DialogRig;
using testing::DialogState;
using updater::testing::FlashHoldsPackage;
using testing::StateName;

// The port name the first instance looks for; instance 3 looks for the same name with " (3)" after
// it. Tests that use a plain DialogRig run as instance 1, so a device under this name is the one
// selected.
const std::string seriesName = "KIVU RX Tandem Series";
const std::string readyForUpdate = "Ready for firmware update! Please restart the device.";

// A device in normal mode that answers StartUpdate with 11 and then, if
// `restarts`, comes back in update mode at once; otherwise it stays as it is.
void MakeRestartingDevice(EmulatedDevice& device, bool restarts) {
    device.SetMode(DeviceMode::normal);
    // The first time is how long the device stays on the bus after its answer, the second how long
    // it stays away. An hour outlasts any test here, so without `restarts` the ports move only
    // when the test itself detaches or attaches the device.
    device.SetRestartTiming(restarts ? emulator::RestartTiming{10ms, 10ms}
                                     : emulator::RestartTiming{std::chrono::hours(1), 0ms});
}

// How often `operation` reached the bus since its log was last cleared.
int Logged(const midi::VirtualBus& bus, midi::BusOperation operation) {
    // Held in a local so that begin and end belong to the same container.
    const auto log = bus.Log();
    return static_cast<int>(std::count(log.begin(), log.end(), operation));
}

// The tests' timing with no scans after the one the settle time ends in: for
// the tests of that one scan.
DialogTiming WithoutLateScans() {
    DialogTiming timing = ScaledDown(DialogTiming{}, testing::timeDivisor);
    // Later scans would fill the lists again and upset the tests that count fills or time a single
    // scan.
    timing.lateScanLimit = 0ms;
    return timing;
}

// Runs one update that the device answers with 11: Awaiting restart.
void ReachAwaitingRestart(DialogRig& rig) {
    // The asserts below leave only this helper when they fail; the calling test goes on with its
    // next line.
    rig.dlg->BeginUpdate();
    // The wait compares the count of ended runs with its value at this call, so it has to start
    // before the loop has handled the end of this run.
    ASSERT_TRUE(rig.RunUntilRunEnded());
    ASSERT_EQ(rig.State(), DialogState::awaitingRestart);
}

// Lets the device-change notifications raised so far reach the window and
// waits until the restart they started has had its scan.
void RunRestartWait(DialogRig& rig) {
    rig.bus.Flush();
    // Waiting for the pending state first matters: before the notification has reached the window
    // nothing is pending, and the second wait alone would hold at once, before any scan.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.dlg->RestartPending(); }, 5s));
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.dlg->RestartPending(); }, 5s));
}

// The port is matched by its whole name. For instance 1 the decoy "... (2)" begins with the wanted
// name and stands before it in the list, so a match on the beginning alone would select entry 1
// instead of 2.
TEST(DialogStart, TitleProgressAndThePortsOfTheInstance) {
    for (const int instance : {1, 3}) {
        DialogRig rig(instance);
        EmulatedDevice other(rig.bus, "Other Synth");
        EmulatedDevice decoy(rig.bus, seriesName + " (2)");
        EmulatedDevice mine(rig.bus, instance == 1 ? seriesName : seriesName + " (3)");
        // The order of attaching is the order in the lists: other synth 0, decoy 1, own device 2.
        for (auto* device : {&other, &decoy, &mine}) {
            ASSERT_TRUE(device->Attach());
        }
        // Devices are attached first because OnInitDialog fills the lists; in the ready state a
        // later device change does not fill them again.
        rig.dlg->OnInitDialog();

        EXPECT_EQ(rig.view.title, instance == 1 ? "KIVU RX-14 Tandem System v1.20 Updater"
                                                : "KIVU RX-14 Tandem System v1.20 Updater (3)");
        EXPECT_EQ(rig.view.progressHigh, 100);
        EXPECT_EQ(rig.view.progressPosition, 0);
        const std::vector<std::string> names = {"Other Synth", seriesName + " (2)",
                                                instance == 1 ? seriesName : seriesName + " (3)"};
        EXPECT_EQ(rig.view.entries[ControlId::midiOutList], names);
        EXPECT_EQ(rig.view.entries[ControlId::midiInList], names);
        EXPECT_EQ(rig.view.selection[ControlId::midiOutList], 2) << instance;
        EXPECT_EQ(rig.view.selection[ControlId::midiInList], 2) << instance;
        EXPECT_EQ(rig.State(), DialogState::ready);
    }
}

// PackageVersionText takes a function that supplies the package. It gives the code as two hex
// digits and in decimal, or "unknown" when the package does not check out or is empty.
TEST(DialogAbout, ThePackageVersionCodeIsShownOnlyForAValidPackage) {
    const auto package = FindPackageResource();
    // Keeps the write at this offset in the copies below within bounds.
    ASSERT_GT(package.size(), packageLayout::versionCodeOffset);
    // The version code byte lies outside every checksum, so the carried
    // package stays valid with any code written into it.
    const struct {
        std::uint8_t code;
        const char* text;
    } versions[] = {
        {0x00, "0x00 (0)"}, {0x01, "0x01 (1)"}, {0x12, "0x12 (18)"}, {0xFF, "0xFF (255)"}};
    for (const auto& version : versions) {
        // The carried package is read-only, so each code goes into a fresh copy.
        std::vector<std::uint8_t> copy(package.begin(), package.end());
        copy[packageLayout::versionCodeOffset] = version.code;
        EXPECT_EQ(PackageVersionText([&] { return std::span<const std::uint8_t>(copy); }),
                  version.text);
    }

    std::vector<std::uint8_t> broken(package.begin(), package.end());
    // Flipping every bit of the first byte is enough to make the package invalid.
    broken[0] ^= 0xFF;
    EXPECT_EQ(PackageVersionText([&] { return std::span<const std::uint8_t>(broken); }), "unknown");
    EXPECT_EQ(PackageVersionText([] { return std::span<const std::uint8_t>(); }), "unknown");
}

// Follows one run on a device already in update mode: no restart is asked for, so a single run
// goes from Execute to Finished.
TEST(DialogRun, ExecuteRunsTheUpdateAndEndsFinishedInOneStep) {
    DialogRig rig;
    EmulatedDevice device(rig.bus, seriesName);
    device.SetMode(DeviceMode::update);
    ASSERT_TRUE(device.Attach());
    rig.dlg->OnInitDialog();
    // Drops what start-up logged, so that the exact comparison at the end covers this run alone.
    rig.view.enableLog.clear();

    rig.dlg->BeginUpdate();
    // Read before the loop has turned: BeginUpdate itself switches the controls off and returns
    // while the run is still going.
    EXPECT_EQ(rig.State(), DialogState::running);
    EXPECT_TRUE(rig.view.IsEnabled(ControlId::exit));
    EXPECT_EQ(rig.dlg->LastRunEnding(), std::nullopt);
    ASSERT_TRUE(rig.RunUntilRunEnded());

    EXPECT_EQ(rig.dlg->LastRunEnding(), RunEnding::completed);
    EXPECT_EQ(rig.State(), DialogState::finished);
    EXPECT_EQ(rig.view.texts[ControlId::statusText], "Version update completed.");
    EXPECT_TRUE(rig.view.errorBoxes.empty());
    EXPECT_TRUE(FlashHoldsPackage(device, FindPackageResource()));
    // Execute never came on between RestoreControls and EnableExecute(false).
    using E = std::pair<ControlId, bool>;
    // The first four entries come from the start of the run, the last four from its end. Order and
    // number both count, so a passing {execute, true} would fail here even though the final state
    // looked right.
    EXPECT_EQ(rig.view.enableLog, (std::vector<E>{{ControlId::midiInList, false},
                                                  {ControlId::midiOutList, false},
                                                  {ControlId::execute, false},
                                                  {ControlId::rescanButton, false},
                                                  {ControlId::midiInList, true},
                                                  {ControlId::midiOutList, true},
                                                  {ControlId::execute, false},
                                                  {ControlId::rescanButton, true}}));
    // The transfer has a worker thread, but the window is touched only on its own thread.
    EXPECT_EQ(rig.view.offThreadCalls, 0);
}

TEST(DialogRun, ExecuteDuringARunAnswersInProgressAndChangesNothing) {
    DialogRig rig;
    EmulatedDevice device(rig.bus, seriesName);
    // With the first request unanswered, the run stays in its wait for the reply while Execute is
    // pressed again.
    device.AddFault(Fault::Drop(MessageKind::identityRequest));
    ASSERT_TRUE(device.Attach());
    rig.dlg->OnInitDialog();
    rig.dlg->BeginUpdate();
    // Once the device has a message both ports are open, so their opens are in the log before it
    // is cleared and cannot be mistaken for new ones.
    ASSERT_TRUE(device.Received().WaitForSize(1, 5s));
    rig.bus.ClearLog();

    rig.dlg->BeginUpdate();
    EXPECT_EQ(rig.view.errorBoxes, std::vector<std::string>{"In Progress."});
    EXPECT_EQ(rig.State(), DialogState::running);
    // No port was closed or opened again.
    for (const auto operation : {midi::BusOperation::outputOpen, midi::BusOperation::outputClose,
                                 midi::BusOperation::inputOpen, midi::BusOperation::inputClose}) {
        EXPECT_EQ(Logged(rig.bus, operation), 0) << operation;
    }
}

// While the error box is open the dialog still counts as running; only after it closes do the
// lists, Execute and Rescan come back. Unlike a completed run, a failed one ends in Ready, so
// Execute can be used again.
TEST(DialogRun, AnErrorEndingHandsTheControlsBackAfterTheBox) {
    const struct {
        const char* what;
        Fault fault;
        const char* text;
        RunEnding ending;
    } cases[] = {
        {"OpenSession refused", Fault::Refuse(MessageKind::openSession, 3),
         "Transfer error occurred.", RunEnding::transferError},
        {"low battery", Fault::Refuse(MessageKind::startUpdate, 101), "Low Battery",
         RunEnding::lowBattery},
    };
    // Both cases use update mode, and the refused message decides the ending: 101 in answer to
    // StartUpdate gives lowBattery, 3 in answer to OpenSession gives transferError.
    for (const auto& c : cases) {
        DialogRig rig;
        EmulatedDevice device(rig.bus, seriesName);
        device.SetMode(DeviceMode::update);
        device.AddFault(c.fault);
        ASSERT_TRUE(device.Attach());
        rig.dlg->OnInitDialog();
        // Makes the box stay up until CloseErrorBox, which leaves time to read the state behind
        // it.
        rig.view.keepErrorBoxesOpen = true;
        // Starts as a value the check below rejects, so a box that never opened cannot pass.
        DialogState whileOpen = DialogState::other;
        // Has to be queued before the loop runs: while the box is open, RunUntilRunEnded is held
        // up inside the box's own loop, and only work polled from there can close it.
        rig.When([&] { return rig.view.errorBoxOpen.load(); },
                 [&] {
                     whileOpen = rig.State();
                     rig.view.CloseErrorBox();
                 });
        rig.dlg->BeginUpdate();
        ASSERT_TRUE(rig.RunUntilRunEnded()) << c.what;
        EXPECT_EQ(rig.view.errorBoxes, std::vector<std::string>{c.text}) << c.what;
        EXPECT_EQ(whileOpen, DialogState::running) << c.what << ": controls wait for the box";
        EXPECT_EQ(rig.State(), DialogState::ready) << c.what;
        EXPECT_EQ(rig.dlg->LastRunEnding(), c.ending) << c.what;
    }
}

// An input's sink that ignores what it is given.
class IgnoringSink final : public midi::InputSink {
    void OnMessage(std::span<const std::uint8_t>) override {}
    void OnDropped() override {}
};

// A refused open shows the plain message; a port held by another opener adds the "in use" text on
// a second line. Either way BeginUpdate returns with no run started and the controls as they were.
TEST(DialogRun, APortThatFailsToOpenShowsItsBoxAndChangesNoState) {
    // Another opener holds the device as another program would.
    std::unique_ptr<midi::OutputConnection> heldOutput;
    // Both connections live outside the loop because the case functions fill them by reference and
    // they must still be open when BeginUpdate tries the port.
    std::unique_ptr<midi::InputConnection> heldInput;
    IgnoringSink heldInputSink;
    const std::string inUse = "The MIDI device \"KIVU RX Tandem Series\" is in use: another MIDI "
                              "program holds it; close that program and try again.";
    const struct {
        const char* what;
        bool attach;
        std::function<void(midi::VirtualBus&)> fail;
        std::string text;
        // The output is opened first, and its failure ends the attempt, so those cases log no
        // input open. The input cases log 1: the attempt that failed.
        int inputOpens;
        int outputCloses;
    } cases[] = {
        {"output refused", true, [](auto& bus) { bus.Refuse(midi::BusOperation::outputOpen); },
         "Can't open MIDI Out device.", 0, 0},
        {"input refused", true, [](auto& bus) { bus.Refuse(midi::BusOperation::inputOpen); },
         "Can't open MIDI In device.", 1, 0},
        {"no port selected", false, [](auto&) {}, "Can't open MIDI Out device.", 0, 0},
        {"output held elsewhere", true, [&](auto& bus) { heldOutput = bus.OpenOutput(0); },
         "Can't open MIDI Out device.\n" + inUse, 0, 0},
        {"input held elsewhere", true,
         [&](auto& bus) { heldInput = bus.OpenInput(0, heldInputSink); },
         "Can't open MIDI In device.\n" + inUse, 1, 0},
    };
    for (const auto& c : cases) {
        DialogRig rig;
        EmulatedDevice device(rig.bus, seriesName);
        if (c.attach) {
            ASSERT_TRUE(device.Attach());
        }
        rig.dlg->OnInitDialog();
        // Comes after start-up, so the lists are filled as usual, and before the log is cleared,
        // so the holder's own open is not counted as the dialog's.
        c.fail(rig.bus);
        rig.bus.ClearLog();

        rig.dlg->BeginUpdate();
        EXPECT_EQ(rig.view.errorBoxes, std::vector<std::string>{c.text}) << c.what;
        EXPECT_EQ(rig.State(), DialogState::ready) << c.what;
        EXPECT_FALSE(rig.dlg->UpdateBusy()) << c.what;
        EXPECT_EQ(Logged(rig.bus, midi::BusOperation::inputOpen), c.inputOpens) << c.what;
        // The output port opened before a failing input stays open.
        EXPECT_EQ(Logged(rig.bus, midi::BusOperation::outputClose), c.outputCloses) << c.what;
        EXPECT_FALSE(rig.dlg->RunActive()) << c.what;
        // The connections came from this round's bus, so they are let go before the rig and its
        // bus are destroyed at the end of the round.
        heldOutput.reset();
        heldInput.reset();
    }
}

// The command line's way in: the ports are given as indexes, and the lists
// keep what they show.
TEST(DialogRun, AnUpdateOnGivenPortsLeavesTheListsAlone) {
    DialogRig rig;
    EmulatedDevice device(rig.bus, seriesName);
    EmulatedDevice other(rig.bus, "Other");
    ASSERT_TRUE(device.Attach());
    ASSERT_TRUE(other.Attach());
    // Attached second, this device has index 1 in both lists, while the one the dialog selects by
    // name has index 0.
    other.SetMode(DeviceMode::update);
    rig.dlg->OnInitDialog();
    ASSERT_EQ(rig.view.ListSelection(ControlId::midiInList), 0);
    ASSERT_EQ(rig.view.ListSelection(ControlId::midiOutList), 0);

    // The indexes take the place of the list selection for this run only.
    rig.dlg->BeginUpdate(1, 1);
    ASSERT_TRUE(rig.RunUntilRunEnded());
    EXPECT_EQ(rig.dlg->LastRunEnding(), RunEnding::completed);
    EXPECT_TRUE(FlashHoldsPackage(other, FindPackageResource()));
    // Nothing was sent to the selected device, so the run never used the selection.
    EXPECT_EQ(device.Received().Size(), 0u);
    EXPECT_EQ(rig.view.ListSelection(ControlId::midiInList), 0);
    EXPECT_EQ(rig.view.ListSelection(ControlId::midiOutList), 0);
}

// One press of Execute leads to two runs: the first ends when the device answers StartUpdate with
// 11, the second is started by the dialog once the returned ports have been scanned.
TEST(DialogRestart, TheDeviceComesBackInUpdateModeAndTheUpdateGoesOnByItself) {
    DialogRig rig;
    EmulatedDevice device(rig.bus, seriesName);
    MakeRestartingDevice(device, true);
    ASSERT_TRUE(device.Attach());
    rig.dlg->OnInitDialog();

    ReachAwaitingRestart(rig);
    EXPECT_EQ(rig.dlg->LastRunEnding(), RunEnding::restartRequested);
    EXPECT_EQ(rig.view.texts[ControlId::statusText], readyForUpdate);
    // The first run ends at the StartUpdate answer, before anything in the flash is touched.
    EXPECT_EQ(device.Received().CountOf(MessageKind::eraseRange), 0u);
    EXPECT_EQ(device.Received().CountOf(MessageKind::writeBlock), 0u);

    // Only the loop is run here, with no second BeginUpdate from the test; the wait is for the end
    // of the run that the dialog starts.
    ASSERT_TRUE(rig.RunUntilRunEnded());
    EXPECT_EQ(rig.dlg->LastRunEnding(), RunEnding::completed);
    EXPECT_EQ(rig.State(), DialogState::finished);
    EXPECT_EQ(rig.view.texts[ControlId::statusText], "Version update completed.");
    // One from each run: the first was answered with 11, the second went to the device in update
    // mode.
    EXPECT_EQ(device.Received().CountOf(MessageKind::startUpdate), 2u);
    EXPECT_TRUE(FlashHoldsPackage(device, FindPackageResource()));
    EXPECT_TRUE(rig.view.errorBoxes.empty());
    EXPECT_EQ(rig.view.offThreadCalls, 0);
}

// The device needs time to come back whole after its ports reappear: the
// dialog neither scans nor sends before the settle time has passed, and
// starts again right after it. The settle time here is longer than the
// tests' usual one, so that "before" and "after" stand apart.
TEST(DialogRestart, NothingIsScannedOrSentBeforeTheSettleTime) {
    DialogTiming timing = WithoutLateScans();
    // Set after scaling, so this is a real 400 ms.
    timing.restartSettle = 400ms;
    DialogRig rig(1, timing);
    EmulatedDevice device(rig.bus, seriesName);
    device.SetMode(DeviceMode::normal);
    // It goes away soon after its answer and would stay away: the test
    // brings it back. Its answer is still on the bus for a moment, and a
    // device that goes before the bus has handed it over takes it along.
    device.SetRestartTiming({50ms, std::chrono::hours(1)});
    ASSERT_TRUE(device.Attach());
    rig.dlg->OnInitDialog();
    ReachAwaitingRestart(rig);
    // The device must be gone before the test attaches it again, or its return would not be a
    // device change of its own.
    ASSERT_TRUE(rig.RunUntil([&] { return !device.IsAttached(); }, 5s));
    // Its going is a device change too: that wait ends with a scan that
    // finds nothing.
    RunRestartWait(rig);
    ASSERT_EQ(rig.State(), DialogState::awaitingRestart);
    // Both baselines are taken after the scan for the device's going, so any increase from here on
    // belongs to its return.
    const int fillsBefore = rig.view.listFills;
    const std::size_t identitiesBefore = device.Received().CountOf(MessageKind::identityRequest);

    // Taken before Attach, so the time measured includes the whole settle time, and the lower
    // bound of 400 ms holds however late the notification arrives.
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(device.Attach());
    rig.bus.Flush();
    // Stops 100 ms short of the settle time, leaving room for a slow machine before the scan is
    // due.
    rig.Settle(300ms);
    EXPECT_EQ(rig.view.listFills, fillsBefore) << "scanned before the settle time";
    EXPECT_EQ(device.Received().CountOf(MessageKind::identityRequest), identitiesBefore)
        << "sent before the settle time";
    ASSERT_TRUE(rig.RunUntil(
        [&] { return device.Received().CountOf(MessageKind::identityRequest) > identitiesBefore; },
        2s))
        << "nothing sent within 2 s of the settle time";
    // The request comes after the scan and the opening of the ports, so its arrival cannot be
    // earlier than the settle time either.
    EXPECT_GE(std::chrono::steady_clock::now() - back, 400ms);
    EXPECT_GT(rig.view.listFills, fillsBefore);
}

// After the settle time the dialog goes on only if the scan finds both ports. With one or none it
// keeps awaiting the restart, and if the ports are found but one will not open it shows the box
// and ends in Finished.
TEST(DialogRestart, ADeviceChangeWhileAwaitingRestartActsOnWhatTheScanFinds) {
    const struct {
        const char* what;
        // Changes the devices; `device` is the one that asked for the restart.
        std::function<void(DialogRig&, EmulatedDevice& device, EmulatedDevice& spare)> change;
        DialogState state;
        // Index in the list after the scan; -1 means that nothing is selected.
        int outSelection;
        int inSelection;
        std::vector<std::string> boxes;
    } cases[] = {
        {"both ports found",
         [](DialogRig&, EmulatedDevice& device, EmulatedDevice&) {
             // The mode is changed before the device reattaches, so the second run meets it in
             // update mode.
             device.SetMode(DeviceMode::update);
             device.Detach();
             device.Attach();
         },
         DialogState::running,
         0,
         0,
         {}},
        {"both found, a port fails to open",
         [](DialogRig& rig, EmulatedDevice& device, EmulatedDevice&) {
             // Refused only now, after the first run has had its ports, so that the failure hits
             // the reopening. A failed open on the first Execute leaves Ready instead; here
             // Execute stays off.
             rig.bus.Refuse(midi::BusOperation::inputOpen);
             device.Detach();
             device.Attach();
         },
         DialogState::finished,
         0,
         0,
         {"Can't open MIDI In device."}},
        {"only the output port found",
         [](DialogRig&, EmulatedDevice& device, EmulatedDevice& spare) {
             // With the first device gone, the spare is the only entry in each list. Its output
             // carries the wanted name and its input does not, hence 0 and -1.
             device.Detach();
             spare.Attach();
         },
         DialogState::awaitingRestart,
         0,
         -1,
         {}},
        {"no port found",
         [](DialogRig&, EmulatedDevice& device, EmulatedDevice&) { device.Detach(); },
         DialogState::awaitingRestart,
         -1,
         -1,
         {}},
    };
    for (const auto& c : cases) {
        DialogRig rig;
        EmulatedDevice device(rig.bus, seriesName);
        // Takes an input name and an output name, so that just one of the two ports matches.
        EmulatedDevice spare(rig.bus, "Other In", seriesName);
        // The device does not restart by itself, which leaves the cases in charge of each device
        // change.
        MakeRestartingDevice(device, false);
        ASSERT_TRUE(device.Attach());
        rig.dlg->OnInitDialog();
        ReachAwaitingRestart(rig);

        c.change(rig, device, spare);
        RunRestartWait(rig);
        EXPECT_EQ(rig.State(), c.state) << c.what;
        EXPECT_EQ(rig.view.selection[ControlId::midiOutList], c.outSelection) << c.what;
        EXPECT_EQ(rig.view.selection[ControlId::midiInList], c.inSelection) << c.what;
        EXPECT_EQ(rig.view.errorBoxes, c.boxes) << c.what;
        // The first run sent one identity request. Only a second run that really started sends
        // another; a failed open sends none.
        const std::size_t runs = c.state == DialogState::running ? 2u : 1u;
        // The request is sent by the run in the background, so it can arrive a little after the
        // state has turned to running.
        EXPECT_TRUE(rig.RunUntil(
            [&] { return device.Received().CountOf(MessageKind::identityRequest) == runs; }, 5s))
            << c.what;
    }
}

// Four changes (one device goes, two come, one of those goes again) start one wait and one scan.
// The wait is a timer and does not block the window's loop.
TEST(DialogRestart, NotificationsDuringTheWaitAreOneRestartAndTheWindowKeepsWorking) {
    DialogRig rig(1, WithoutLateScans());
    EmulatedDevice device(rig.bus, seriesName);
    EmulatedDevice x(rig.bus, "X");
    EmulatedDevice y(rig.bus, "Y");
    MakeRestartingDevice(device, false);
    ASSERT_TRUE(device.Attach());
    rig.dlg->OnInitDialog();
    ReachAwaitingRestart(rig);
    // With the device gone the scan finds no matching port, so no run starts and the state can be
    // checked at the end.
    device.Detach();
    const int fillsBefore = rig.view.listFills;

    x.Attach();
    y.Attach();
    x.Detach();
    rig.bus.Flush();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.dlg->RestartPending(); }, 5s));
    bool ranDuringWait = false;
    // Runs as ordinary window work; finding the restart still pending shows that the loop turns
    // during the wait.
    rig.view.Post([&] { ranDuringWait = rig.dlg->RestartPending(); });
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.dlg->RestartPending(); }, 5s));
    // Three settle times at the tests' scale, long enough for a second wait, had one been started,
    // to end in its scan and raise the count.
    rig.Settle(std::chrono::milliseconds(3 * restartSettleTime.count() / testing::timeDivisor));

    EXPECT_TRUE(ranDuringWait);
    EXPECT_EQ(rig.view.listFills - fillsBefore, 2);  // one scan fills both lists once
    EXPECT_EQ(rig.State(), DialogState::awaitingRestart);
}

// A system that shows a restarted device's ports some seconds after telling
// of the device, and says nothing when they come: the scans that follow the
// one after the settle time find them, within the late-scan limit.
TEST(DialogRestart, PortsThatComeLateAreFoundByTheScansThatFollow) {
    // Also used below to place the second case beyond the limit, whatever that limit is.
    const DialogTiming timing = ScaledDown(DialogTiming{}, testing::timeDivisor);
    const struct {
        const char* what;
        // At the tests' scale of 1 to 100, so 80 ms stands for 8 s.
        std::chrono::milliseconds late;
        bool completes;
    } cases[] = {
        {"8 s after the device", 80ms, true},
        {"past the limit", timing.lateScanLimit + 200ms, false},
    };
    for (const auto& c : cases) {
        DialogRig rig(1, timing);
        EmulatedDevice device(rig.bus, seriesName);
        MakeRestartingDevice(device, true);
        ASSERT_TRUE(device.Attach());
        rig.dlg->OnInitDialog();
        // Set after start-up, so the first run finds its ports at once and only the ports of the
        // restarted device are late. It must also come before the run, as the device restarts 10
        // ms after its answer.
        rig.bus.SetLatePorts(c.late);
        ReachAwaitingRestart(rig);
        if (c.completes) {
            ASSERT_TRUE(rig.RunUntilRunEnded()) << c.what;
            EXPECT_EQ(rig.dlg->LastRunEnding(), RunEnding::completed) << c.what;
            EXPECT_TRUE(FlashHoldsPackage(device, FindPackageResource())) << c.what;
        } else {
            // As with RestartPending, the scans must be seen to start before their end means
            // anything.
            ASSERT_TRUE(rig.RunUntil([&] { return rig.dlg->ScanningForLatePorts(); }, 5s));
            ASSERT_TRUE(rig.RunUntil([&] { return !rig.dlg->ScanningForLatePorts(); }, 5s));
            // By now the ports have appeared, after the last scan: the dialog stays where it is,
            // and the single identity request shows that no second run began.
            rig.Settle(c.late);
            EXPECT_EQ(rig.State(), DialogState::awaitingRestart) << c.what;
            EXPECT_EQ(device.Received().CountOf(MessageKind::identityRequest), 1u) << c.what;
        }
        EXPECT_TRUE(rig.view.errorBoxes.empty()) << c.what;
    }
}

// Notices keep coming while the settle time runs (a hub resetting, other
// devices): the scan still comes one settle time after the first of them,
// not after the last.
TEST(DialogRestart, NoticesDuringTheSettleTimeDoNotPutTheScanOff) {
    DialogTiming timing = WithoutLateScans();
    // Long enough for notices half a settle time apart to be told from each other.
    timing.restartSettle = 200ms;
    DialogRig rig(1, timing);
    EmulatedDevice device(rig.bus, seriesName);
    EmulatedDevice other(rig.bus, "Other");
    MakeRestartingDevice(device, false);
    ASSERT_TRUE(device.Attach());
    rig.dlg->OnInitDialog();
    ReachAwaitingRestart(rig);
    const int fillsBefore = rig.view.listFills;

    // Written by the test's thread and read by the one that raises the notices.
    std::atomic<bool> stop{false};
    // Taken before the first notice can be raised, so the lower bound below holds however slowly
    // the thread starts.
    const auto first = std::chrono::steady_clock::now();
    // Raises a notice about every 100 ms, up to eight of them, so the last comes at about 700 ms.
    // If each began the settle time again, the scan would come at about 900 ms, well past the 400
    // ms allowed below.
    std::thread notices([&] {
        for (int i = 0; i < 8 && !stop.load(); ++i) {
            i % 2 == 0 ? (void)other.Attach() : other.Detach();
            std::this_thread::sleep_for(timing.restartSettle / 2);
        }
    });
    const bool scanned = rig.RunUntil([&] { return rig.view.listFills > fillsBefore; }, 5s);
    // Measured before the join, which may have to sit out one more sleep of the thread.
    const auto scannedAfter = std::chrono::steady_clock::now() - first;
    stop.store(true);
    // Joined before the assert, because an assert that fails returns from the test, and destroying
    // a thread that is still joinable ends the whole program.
    notices.join();
    ASSERT_TRUE(scanned);
    EXPECT_GE(scannedAfter, timing.restartSettle);
    EXPECT_LT(scannedAfter, timing.restartSettle * 2) << "the settle time began again";
}

// Notices count only while a restart is awaited. In Ready the lists are left as they are, even
// though a new device has come.
TEST(DialogRestart, ADeviceChangeOutsideAwaitingRestartDoesNothing) {
    DialogRig rig;
    EmulatedDevice device(rig.bus, seriesName);
    EmulatedDevice other(rig.bus, "Other");
    ASSERT_TRUE(device.Attach());
    rig.dlg->OnInitDialog();
    const int fillsBefore = rig.view.listFills;

    other.Attach();
    rig.bus.Flush();
    // Gives a wait started by mistake the time to end and fill the lists.
    rig.Settle(std::chrono::milliseconds(3 * restartSettleTime.count() / testing::timeDivisor));
    EXPECT_FALSE(rig.dlg->RestartPending());
    EXPECT_EQ(rig.view.listFills, fillsBefore);
    EXPECT_EQ(rig.State(), DialogState::ready);
}

// Rescan fills both lists again, selects the device and turns Execute back on, also after a
// completed run. A pending restart is called off, so the run cannot start by itself afterwards.
TEST(DialogRescan, RescanLeadsToReadyFromEveryStateButRunning) {
    const struct {
        DialogState from;
        bool restartPending;
    } cases[] = {
        {DialogState::ready, false},
        {DialogState::finished, false},
        {DialogState::awaitingRestart, false},
        {DialogState::awaitingRestart, true},
    };
    for (const auto& c : cases) {
        DialogRig rig;
        EmulatedDevice device(rig.bus, seriesName);
        EmulatedDevice other(rig.bus, "Other");
        const std::string what =
            std::string(StateName(c.from)) + (c.restartPending ? " with a restart pending" : "");
        MakeRestartingDevice(device, false);
        // In update mode the run completes; in the normal mode set above the same run ends
        // awaiting the restart. One BeginUpdate thus leads to either state.
        if (c.from == DialogState::finished) {
            device.SetMode(DeviceMode::update);
        }
        ASSERT_TRUE(device.Attach());
        rig.dlg->OnInitDialog();
        if (c.from != DialogState::ready) {
            rig.dlg->BeginUpdate();
            ASSERT_TRUE(rig.RunUntilRunEnded());
        }
        ASSERT_EQ(rig.State(), c.from) << what;
        if (c.restartPending) {
            // In update mode the device would take a full run, so a wait that was not called off
            // would show up as a new identity request.
            device.SetMode(DeviceMode::update);
            other.Attach();
            rig.bus.Flush();
            ASSERT_TRUE(rig.RunUntil([&] { return rig.dlg->RestartPending(); }, 5s));
        }
        const int fillsBefore = rig.view.listFills;

        rig.dlg->RescanDevice();
        EXPECT_EQ(rig.State(), DialogState::ready) << what;
        // Two fills are one scan, both made before RescanDevice returns.
        EXPECT_EQ(rig.view.listFills - fillsBefore, 2) << what;
        EXPECT_EQ(rig.view.selection[ControlId::midiOutList], 0) << what;

        // Neither the called-off wait nor a later device change starts a run.
        const std::size_t runs = device.Received().CountOf(MessageKind::identityRequest);
        other.Detach();
        rig.bus.Flush();
        rig.Settle(std::chrono::milliseconds(3 * restartSettleTime.count() / testing::timeDivisor));
        EXPECT_EQ(device.Received().CountOf(MessageKind::identityRequest), runs) << what;
        EXPECT_EQ(rig.State(), DialogState::ready) << what;
    }
}

// Closing must break off whatever the run is waiting for. The replies dropped below never come, so
// a close that sat out the time limits would be far too slow for the one second allowed.
TEST(DialogClose, ClosingAtEachPhaseEndsAtOnceWithFullTimeLimits) {
    const struct {
        const char* what;
        std::function<void(EmulatedDevice&)> setUp;
        // Holds once the run has reached the phase.
        std::function<bool(DialogRig&, EmulatedDevice&)> reached;
    } cases[] = {
        {"waiting for the identity reply",
         [](EmulatedDevice& d) { d.AddFault(Fault::Drop(MessageKind::identityRequest)); },
         [](DialogRig&, EmulatedDevice& d) {
             return d.Received().CountOf(MessageKind::identityRequest) == 1;
         }},
        {"waiting for the StartUpdate reply",
         [](EmulatedDevice& d) { d.AddFault(Fault::Drop(MessageKind::startUpdate)); },
         [](DialogRig&, EmulatedDevice& d) {
             return d.Received().CountOf(MessageKind::startUpdate) == 1;
         }},
        {"an error box open",
         [](EmulatedDevice& d) { d.AddFault(Fault::Refuse(MessageKind::openSession, 3)); },
         [](DialogRig& rig, EmulatedDevice&) { return rig.view.errorBoxOpen.load(); }},
        {"blocks being written",
         [](EmulatedDevice& d) {
             d.SetFlashTiming({0ns, std::chrono::microseconds(2)});
         },
         [](DialogRig&, EmulatedDevice& d) {
             // A lower bound rather than an exact count: the condition is polled about once a
             // millisecond, and several blocks may arrive between two looks.
             return d.Received().CountOf(MessageKind::writeBlock) >= 10;
         }},
        {"the pause before completion", [](EmulatedDevice&) {},
         [](DialogRig&, EmulatedDevice& d) {
             return d.Received().CountOf(MessageKind::finishUpdate) == 1;
         }},
    };
    for (const auto& c : cases) {
        // Real times, not the scaled ones; with short limits a wait that merely ran out would look
        // like one that was broken off.
        DialogRig rig(1, DialogTiming{});
        EmulatedDevice device(rig.bus, seriesName);
        device.SetMode(DeviceMode::update);
        c.setUp(device);
        ASSERT_TRUE(device.Attach());
        rig.dlg->OnInitDialog();
        // Nothing but the closing window may end the box in the error case.
        rig.view.keepErrorBoxesOpen = true;
        rig.dlg->BeginUpdate();

        // The window closes from its own loop, as a click on the close box
        // would, even from inside an open error box.
        bool closed = false;
        // Adds up the two parts of closing, OnDestroy and the joining of the worker, and leaves
        // out the time the loop runs in between.
        std::chrono::steady_clock::duration closing{};
        rig.When([&] { return c.reached(rig, device); },
                 [&] {
                     const auto start = std::chrono::steady_clock::now();
                     rig.view.WindowClosing();
                     rig.dlg->OnDestroy();
                     // Whatever the phase, the reply status reads 255 once OnDestroy has returned.
                     EXPECT_EQ(rig.dlg->ReplyStatus(), 255) << c.what;
                     closing = std::chrono::steady_clock::now() - start;
                     closed = true;
                 });
        // `closed` is set inside the open box's loop, with the call that opened the box still on
        // the stack. The box must be gone too before the dialog is destroyed below.
        ASSERT_TRUE(rig.RunUntil([&] { return closed && !rig.view.errorBoxOpen; })) << c.what;
        const std::size_t boxes = rig.view.errorBoxes.size();
        const auto start = std::chrono::steady_clock::now();
        // With the dialog gone, the rig's own Close finds nothing left to do.
        rig.dlg.reset();  // joins the worker
        closing += std::chrono::steady_clock::now() - start;

        EXPECT_LT(closing, 1s) << c.what;
        EXPECT_EQ(rig.view.errorBoxes.size(), boxes) << c.what << ": no box after closing";
        EXPECT_LE(boxes, 1u) << c.what;
        EXPECT_EQ(rig.view.offThreadCalls, 0) << c.what;
    }
}

// The counterpart of closing during a run: here no run is active, and what has to be stopped is
// the timer that would scan and start one.
TEST(DialogClose, ClosingWhileARestartIsPendingCallsItOff) {
    DialogRig rig;
    EmulatedDevice device(rig.bus, seriesName);
    EmulatedDevice other(rig.bus, "Other");
    MakeRestartingDevice(device, false);
    ASSERT_TRUE(device.Attach());
    rig.dlg->OnInitDialog();
    ReachAwaitingRestart(rig);
    // Ready to be updated, so a run that started after closing would get through to the device and
    // be counted.
    device.SetMode(DeviceMode::update);
    other.Attach();
    rig.bus.Flush();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.dlg->RestartPending(); }, 5s));

    rig.view.WindowClosing();
    // The dialog object lives on until the rig's destructor, which calls OnDestroy a second time,
    // so OnDestroy has to bear being called twice.
    rig.dlg->OnDestroy();
    // The loop still turns after closing, so a timer left running would fire within this time.
    rig.Settle(std::chrono::milliseconds(3 * restartSettleTime.count() / testing::timeDivisor));
    EXPECT_EQ(device.Received().CountOf(MessageKind::identityRequest), 1u);
    // The log is never cleared in this test: the one open is that of the first run.
    EXPECT_EQ(rig.bus.Count(midi::BusOperation::outputOpen), 1);
}

}  // namespace
}  // namespace updater::shell
