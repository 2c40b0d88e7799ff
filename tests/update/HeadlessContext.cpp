#include "HeadlessContext.h"

namespace updater {

void PrintCall(std::ostream& out, const ContextCall& call) {
    using Kind = ContextCall::Kind;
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

void HeadlessContext::SetStatusText(std::string_view text) {
    Record({ContextCall::Kind::statusText, std::string(text), 0},
           [this, text] { statusText_ = text; });
}

void HeadlessContext::SetStepCounterText(std::string_view text) {
    Record({ContextCall::Kind::stepCounterText, std::string(text), 0});
}

void HeadlessContext::SetProgressRange(std::int32_t high) {
    Record({ContextCall::Kind::progressRange, {}, high});
}

void HeadlessContext::SetProgressPosition(std::int32_t position) {
    Record({ContextCall::Kind::progressPosition, {}, position});
}

void HeadlessContext::ShowErrorBox(TextId text) {
    Record({ContextCall::Kind::errorBox, std::string(LoadText(text)), static_cast<int>(text)});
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
