/*
 * Plays the window's part in a run: reports become ContextCall entries, and the state the controls
 * would show changes with them. Most go through Record, which applies the change, appends the call
 * and echoes it under one hold of mutex_, so the log and the state agree for a reader on another
 * thread. The getters copy under the same mutex. OnRunEnded decides from the ending whether to log
 * a box, hand the controls back and clear updateBusy.
 */
#include "HeadlessContext.h"

namespace updater {

void PrintCall(std::ostream& out, const ContextCall& call) {
    using Kind = ContextCall::Kind;
    // There is no default case, so a kind added to the enum prints nothing until it gets a case
    // here.
    switch (call.kind) {
        case Kind::restoreControls:
            out << "controls: restored\n";
            break;
        case Kind::runControlsDisabled:
            out << "controls: disabled\n";
            break;
        case Kind::enableExecute:
            out << "execute: " << (call.value != 0 ? "enabled" : "disabled") << '\n';
            break;
        case Kind::statusText:
            out << "status: " << call.text << '\n';
            break;
        case Kind::stepCounterText:
            out << "step: " << call.text << '\n';
            break;
        case Kind::progressRange:
            out << "progress range: 0.." << call.value << '\n';
            break;
        case Kind::progressPosition:
            out << "progress: " << call.value << '\n';
            break;
        case Kind::errorBox:
            out << LoadText(TextId::errorCaption) << ": " << call.text << '\n';
            break;
    }
}

void HeadlessContext::DisableRunControls() {
    Record({ContextCall::Kind::runControlsDisabled, {}, 0}, [this] {
        controls_ = {false, false, false};
    });
}

void HeadlessContext::EnableRunControls() {
    Record({ContextCall::Kind::restoreControls, {}, 0}, [this] { controls_ = {true, true, true}; });
}

void HeadlessContext::EnableExecute(bool enable) {
    Record({ContextCall::Kind::enableExecute, {}, enable ? 1 : 0},
           [this, enable] { controls_.execute = enable; });
}

void HeadlessContext::OnStatusText(std::string_view text) {
    Record({ContextCall::Kind::statusText, std::string(text), 0},
           [this, text] { statusText_ = text; });
}

void HeadlessContext::OnStep(int step, int stepCount) {
    Record({ContextCall::Kind::stepCounterText, FormatText("%d/%d", {step, stepCount}), 0});
}

void HeadlessContext::OnSectionStarted(const RunProgress& progress) {
    // The call keeps just the upper end of the range; the whole report goes to progress_, where
    // section starts and positions share one sequence.
    Record({ContextCall::Kind::progressRange, {}, progress.high},
           [this, progress] { progress_.push_back(progress); });
}

void HeadlessContext::OnProgress(const RunProgress& progress) {
    Record({ContextCall::Kind::progressPosition, {}, progress.position},
           [this, progress] { progress_.push_back(progress); });
}

void HeadlessContext::OnDeviceKnown(const DeviceFacts& facts) {
    // Device facts are not logged as a call, so this takes the mutex itself.
    std::lock_guard lock(mutex_);
    facts_ = facts;
}

void HeadlessContext::OnRunEnded(RunEnding ending) {
    // Returning here also leaves updateBusy as it was.
    if (ending == RunEnding::aborted) {
        return;
    }
    if (const std::optional<TextId> text = ErrorTextOf(ending)) {
        Record({ContextCall::Kind::errorBox, std::string(LoadText(*text)), static_cast<int>(*text)});
        EnableRunControls();
        updateBusy = 0;
        return;
    }
    EnableRunControls();
    updateBusy = 0;
    // Must follow EnableRunControls, which sets all three flags: the result is lists and rescan
    // on, execute off. In the reverse order execute would end up on.
    EnableExecute(false);
    if (ending == RunEnding::restartRequested) {
        awaitingRestart = true;
    }
}

std::optional<DeviceFacts> HeadlessContext::Facts() const {
    std::lock_guard lock(mutex_);
    return facts_;
}

std::vector<RunProgress> HeadlessContext::ProgressReports() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

std::vector<ContextCall> HeadlessContext::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<ContextCall> HeadlessContext::CallsOf(ContextCall::Kind kind) const {
    std::lock_guard lock(mutex_);
    std::vector<ContextCall> matching;
    for (const auto& call : calls_) {
        if (call.kind == kind) {
            matching.push_back(call);
        }
    }
    return matching;
}

void HeadlessContext::Print(std::ostream& out) const {
    // Calls() hands back a copy and has released the mutex, so printing does not hold up a
    // reporting thread. Holding the non-recursive mutex here would deadlock inside Calls().
    for (const auto& call : Calls()) {
        PrintCall(out, call);
    }
}

HeadlessContext::Controls HeadlessContext::ControlState() const {
    std::lock_guard lock(mutex_);
    return controls_;
}

std::string HeadlessContext::StatusText() const {
    std::lock_guard lock(mutex_);
    return statusText_;
}

}  // namespace updater
