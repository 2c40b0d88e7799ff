/*
 * Connects the dialog's controls to an update session. User actions arrive as BeginUpdate and
 * RescanDevice; the session answers through the On... methods and asks RestartPorts where to
 * continue after a restart. Start, refusal and end of a run work on the view directly, while
 * status, step and progress reports go through calls_, which carries them to the window. Once
 * destroyed_ is set, no new run is started and a run's end no longer touches the controls.
 */
#include "shell/dialog/UpdaterDialogLogic.h"

#include <array>
#include <cstring>
#include <vector>

#include "session/PortLists.h"
#include "shell/DeviceInUseText.h"
#include "shell/InstanceTitle.h"
#include "shell/PortScan.h"

namespace updater::shell {
namespace {

// The open failure's text; when another program holds the device, a second
// line says which device and what to do.
template <typename Port>
std::string OpenFailureText(TextId text, Port& port, const session::StartOutcome& outcome) {
    std::string shown(LoadText(text));
    if (outcome.heldElsewhere) {
        // Zero-filled and read with strnlen, so a name that fills the whole array is not read past
        // its end.
        std::array<char, midi::kPortNameSize> name{};
        port.GetDeviceName(outcome.device, midi::PortNameDestination(name));
        shown += '\n';
        shown += DeviceInUseText(std::string_view(name.data(), strnlen(name.data(), name.size())));
    }
    return shown;
}

}  // namespace

UpdaterDialogLogic::UpdaterDialogLogic(DialogView& view, midi::MidiBackend& midi,
                                       midi::TimerPlatform& timers, Options options)
    : view_(view),
      options_(std::move(options)),
      calls_(view),
      session_(midi, timers, windowThread_, *this, {options_.timing, options_.findPackage, false, options_.endWhenDeviceGone,
                options_.deviceLocks}) {}

// Does nothing more when the window's own destruction has already called OnDestroy.
UpdaterDialogLogic::~UpdaterDialogLogic() {
    OnDestroy();
}

void UpdaterDialogLogic::OnInitDialog() {
    ScanPorts();
    view_.SetProgressRange(100);
    view_.SetTitle(InstanceTitle(options_.instanceNumber));
}

// Fills both lists and selects this instance's ports in them. True only when both an input and an
// output were found; a negative index means no match, and that list then gets no selection from
// here.
bool UpdaterDialogLogic::ScanPorts() {
    const std::vector<std::string> outNames = session::PortNames(session_.OutPort());
    view_.SetListEntries(ControlId::midiOutList, outNames);
    const std::vector<std::string> inNames = session::PortNames(session_.InPort());
    view_.SetListEntries(ControlId::midiInList, inNames);

    const int out = options_.findInstancePort(outNames, options_.instanceNumber);
    if (out >= 0) {
        view_.SelectListEntry(ControlId::midiOutList, out);
    }
    const int in = options_.findInstancePort(inNames, options_.instanceNumber);
    if (in >= 0) {
        view_.SelectListEntry(ControlId::midiInList, in);
    }
    return out >= 0 && in >= 0;
}

void UpdaterDialogLogic::BeginUpdate() {
    BeginUpdate(view_.ListSelection(ControlId::midiInList),
                view_.ListSelection(ControlId::midiOutList));
}

void UpdaterDialogLogic::BeginUpdate(int midiInDevice, int midiOutDevice) {
    if (destroyed_) {
        return;
    }
    session_.Start({midiInDevice, midiOutDevice});
}

void UpdaterDialogLogic::RescanDevice() {
    if (destroyed_) {
        return;
    }
    session_.TakeEndedRun();  // a run that has ended, before its end reached the window
    ScanPorts();
    view_.EnableControl(ControlId::execute, true);
    session_.CancelRestart();
}

void UpdaterDialogLogic::OnDestroy() {
    if (destroyed_) {
        return;
    }
    // Set first, so that a second call, from the destructor for example, returns at once.
    destroyed_ = true;
    // First release a worker that waits on the window, so that nothing here
    // can wait on the worker in vain.
    calls_.Close();
    session_.Close();
}

// All four controls stay off while the run goes on; OnRunEnded sets them again.
void UpdaterDialogLogic::OnRunStarting() {
    SetRunControls(false, false, false);
}

void UpdaterDialogLogic::OnStartRefused(const session::StartOutcome& outcome) {
    switch (outcome.result) {
        case session::StartResult::busy:
            view_.ShowErrorBox(std::string(LoadText(TextId::inProgress)));
            break;
        case session::StartResult::outputRefused:
            view_.ShowErrorBox(
                OpenFailureText(TextId::cannotOpenMidiOut, session_.OutPort(), outcome));
            break;
        case session::StartResult::inputRefused:
            view_.ShowErrorBox(
                OpenFailureText(TextId::cannotOpenMidiIn, session_.InPort(), outcome));
            break;
        // Neither needs a message: one is no refusal, and the other means the session is closed.
        case session::StartResult::started:
        case session::StartResult::closed:
            break;
    }
}

// An aborted run, or one that ends after the window is gone, leaves the controls alone and does
// not call runEnded_.
void UpdaterDialogLogic::OnRunEnded(RunEnding ending) {
    if (destroyed_ || ending == RunEnding::aborted) {
        return;
    }
    if (const std::optional<TextId> text = ErrorTextOf(ending)) {
        // The controls come back once the box is closed.
        view_.ShowErrorBox(std::string(LoadText(*text)));
        // The window may have been destroyed while the box was open, so the flag is checked again
        // before the controls are touched.
        if (destroyed_) {
            return;
        }
        SetRunControls(true, true, true);
    } else {
        // Completed, or waiting for the restart: Execute stays off.
        SetRunControls(true, false, true);
    }
    // Called last, when the controls already show the state after the run.
    if (runEnded_) {
        runEnded_();
    }
}

// Scans afresh, because the port indexes from before the restart may no longer fit. Without both
// ports there is no pair to return.
std::optional<session::PortPair> UpdaterDialogLogic::RestartPorts() {
    if (!ScanPorts()) {
        return std::nullopt;
    }
    return session::PortPair{view_.ListSelection(ControlId::midiInList),
                             view_.ListSelection(ControlId::midiOutList)};
}

void UpdaterDialogLogic::SetRunControls(bool lists, bool execute, bool rescan) {
    view_.EnableControl(ControlId::midiInList, lists);
    view_.EnableControl(ControlId::midiOutList, lists);
    view_.EnableControl(ControlId::execute, execute);
    view_.EnableControl(ControlId::rescanButton, rescan);
}

// The text is copied into the call, which therefore does not depend on the caller's buffer. The
// other reports capture their values by copy for the same reason.
void UpdaterDialogLogic::OnStatusText(std::string_view text) {
    calls_.Call(
        [this, text = std::string(text)] { view_.SetControlText(ControlId::statusText, text); });
}

void UpdaterDialogLogic::OnStep(int step, int stepCount) {
    // Step 3 of 7 is shown as "3/7".
    calls_.Call([this, text = FormatText("%d/%d", {step, stepCount})] {
        view_.SetControlText(ControlId::stepCounterText, text);
    });
}

void UpdaterDialogLogic::OnSectionStarted(const RunProgress& progress) {
    calls_.Call([this, progress] {
        // The range is set to the section's upper end, against which the positions from OnProgress
        // are then shown.
        view_.SetProgressRange(progress.high);
        if (options_.planProgress) {
            options_.planProgress(progress);
        }
    });
}

void UpdaterDialogLogic::OnDeviceKnown(const DeviceFacts& facts) {
    // Checked before the call is made, so that the window is not bothered when nobody listens.
    if (options_.deviceKnown) {
        calls_.Call([this, facts] { options_.deviceKnown(facts); });
    }
}

void UpdaterDialogLogic::OnProgress(const RunProgress& progress) {
    calls_.Call([this, progress] {
        view_.SetProgressPosition(progress.position);
        if (options_.planProgress) {
            options_.planProgress(progress);
        }
    });
}

}  // namespace updater::shell
