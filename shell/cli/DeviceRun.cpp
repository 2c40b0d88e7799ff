/*
 * Drives one device's session and turns its callbacks into report calls and an outcome. Start
 * opens the run; a refused start, a run's ending, an interruption or a missed restart limit then
 * leads to End, which stores the outcome, reports it and tells the owner. A restart request is not
 * an end: it starts a time limit, and RestartPorts finds the ports again by name. Delayed calls
 * share the alive_ flag, so they can outlast this object.
 */
#include "shell/cli/DeviceRun.h"

#include "session/PortLists.h"
#include "session/UserNotices.h"
#include "shell/DeviceInUseText.h"

namespace updater::shell::cli {
namespace {

// Rounded up to whole seconds: 1500 ms is told as 2 s.
std::string NotBackText(std::chrono::milliseconds waited) {
    return "The device did not come back within " +
           std::to_string(std::chrono::ceil<std::chrono::seconds>(waited).count()) +
           " s of its restart: reconnect it and run kivu-updater-cli again.";
}

}  // namespace

DeviceRun::DeviceRun(DeviceRunSetup setup, DeviceLabel label, std::function<void()> ended)
    : setup_(std::move(setup)), label_(std::move(label)), ended_(std::move(ended)) {
    // The base is private, so the conversion has to happen here, inside the class; make_unique
    // could not do it.
    session::SessionObserver& observer = *this;
    session_ = std::make_unique<session::UpdateSession>(setup_.midi, setup_.timers, setup_.home,
                                                        observer, setup_.options);
}

DeviceRun::~DeviceRun() {
    *alive_ = false;
    // Ended here, while the label, the time estimate and its mutex still exist for a callback that
    // the session may make as it closes.
    session_.reset();
}

void DeviceRun::Start() {
    setup_.report.Started(label_);
    // Not set again after a restart, so the time in the outcome includes the wait for the device.
    startedAt_ = std::chrono::steady_clock::now();
    session_->Start({label_.in, label_.out});
}

void DeviceRun::Interrupt() {
    // Read before the session closes, so that the status tells what the run was doing when it was
    // stopped.
    const bool waiting = session_->AwaitingRestart();
    session_->Close();
    if (!Ended()) {
        End(waiting ? ExitStatus::interruptedWaiting : ExitStatus::interrupted, std::nullopt,
            waiting ? "interrupted while waiting for the device to restart" : "interrupted");
    }
}

void DeviceRun::End(ExitStatus status, std::optional<RunEnding> ending, std::string text) {
    // Stored before the calls below, so that Ended() and Outcome() already answer when the owner
    // is told.
    outcome_ = DeviceOutcome{label_, status, ending, std::move(text),
                             std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - startedAt_)};
    setup_.report.Ended(*outcome_);
    if (ended_) {
        ended_();
    }
}

void DeviceRun::OnStatusText(std::string_view text) {
    setup_.report.Status(label_, text);
}

void DeviceRun::OnStep(int step, int stepCount) {
    // The plan begins: from its first erase the device holds no whole firmware.
    if (step == 0) {
        setup_.report.Notice(label_, session::doNotUnplugText);
    }
    setup_.report.Step(label_, step, stepCount);
}

void DeviceRun::OnSectionStarted(const RunProgress& progress) {
    // A section's start needs no report call of its own: the report knows it by position 0.
    OnProgress(progress);
}

void DeviceRun::OnProgress(const RunProgress& progress) {
    ProgressView view{progress, 0, 0.0, std::nullopt};
    {
        // The lock covers the estimate alone and is released before the report writes its output.
        std::lock_guard lock(timeLeftMutex_);
        timeLeft_.Add(std::chrono::steady_clock::now(), progress.planBytesDone,
                      progress.planBytesTotal);
        view.percent = timeLeft_.Percent();
        view.fraction = timeLeft_.Fraction();
        view.secondsLeft = timeLeft_.SecondsLeft();
    }
    setup_.report.Progress(label_, view);
}

void DeviceRun::OnDeviceKnown(const DeviceFacts& facts) {
    setup_.report.DeviceKnown(label_, facts);
}

void DeviceRun::OnStartRefused(const session::StartOutcome& outcome) {
    std::string text;
    if (outcome.result == session::StartResult::busy) {
        text = std::string(LoadText(TextId::inProgress));
    } else {
        // Results other than busy and outputRefused are told as a failure to open the input.
        const bool output = outcome.result == session::StartResult::outputRefused;
        text = std::string(LoadText(output ? TextId::cannotOpenMidiOut : TextId::cannotOpenMidiIn));
        if (outcome.heldElsewhere) {
            text += '\n';
            text += DeviceInUseText(output ? label_.name : label_.inName);
        }
    }
    End(ExitStatus::cannotStart, std::nullopt, text);
}

void DeviceRun::OnRunEnded(RunEnding ending) {
    // An ending that comes after an interruption or a missed limit leaves the first outcome in
    // place.
    if (Ended()) {
        return;
    }
    if (ending == RunEnding::restartRequested) {
        setup_.report.WaitingForRestart(label_);
        // Each wait has its own number, so that the limit of an earlier wait
        // ends nothing later.
        const unsigned wait = ++restartWaits_;
        // The flag is captured by value and tested before `this` is used. If a second restart is
        // requested, the call for wait 1 finds restartWaits_ at 2 and does nothing.
        setup_.home.PostDelayed(setup_.restartTimeout, [this, wait, alive = alive_] {
            if (*alive) {
                CheckRestartLimit(wait);
            }
        });
        return;
    }
    const std::optional<TextId> error = ErrorTextOf(ending);
    std::string text = error ? std::string(LoadText(*error))
                       : ending == RunEnding::checked
                           ? "The device would take the update."
                           : std::string(LoadText(TextId::updateCompleted));
    // A refused version is wouldNotUpdate in a check but updateError in a real run.
    const ExitStatus status =
        setup_.options.checkOnly ? CheckStatusOf(ending) : ExitStatusOf(ending);
    if (ending == RunEnding::completed) {
        setup_.report.Notice(label_, session::safeToUnplugText);
    }
    End(status, ending, std::move(text));
}

void DeviceRun::CheckRestartLimit(unsigned wait) {
    if (wait != restartWaits_ || !session_->AwaitingRestart() || Ended()) {
        return;
    }
    // The limit is for the device to come back; the time it is then given to
    // settle is ours, and not counted.
    if (session_->RestartPending()) {
        // Looks again after the settle time under the same wait number; if the restart has gone
        // ahead by then, that look changes nothing.
        setup_.home.PostDelayed(setup_.options.timing.restartSettle, [this, wait, alive = alive_] {
            if (*alive) {
                CheckRestartLimit(wait);
            }
        });
        return;
    }
    session_->CancelRestart();
    End(ExitStatus::deviceNotBack, std::nullopt, NotBackText(setup_.restartTimeout));
}

std::optional<session::PortPair> DeviceRun::RestartPorts() {
    // The same ports as at the start, by name: another device attached
    // meanwhile may have moved them to other numbers.
    const int in = session::FindPortNamed(session::PortNames(session_->InPort()), label_.inName);
    const int out = session::FindPortNamed(session::PortNames(session_->OutPort()), label_.name);
    // Both ports must be back before the label changes; an empty result leaves the old numbers in
    // place.
    if (in < 0 || out < 0) {
        return std::nullopt;
    }
    label_.in = in;
    label_.out = out;
    // Said again: the run starts anew on whatever device answers to the
    // names now, and says so, ports and device, before it writes anything.
    setup_.report.Started(label_);
    return session::PortPair{in, out};
}

}  // namespace updater::shell::cli
