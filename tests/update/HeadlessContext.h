// An update context without a window: it records every call in order, keeps
// the state the controls would show, and can print the calls as they happen.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "update/UpdateContext.h"

namespace updater {

struct ContextCall {
    enum class Kind {
        restoreControls,
        enableExecute,
        statusText,
        stepCounterText,
        progressRange,
        progressPosition,
        errorBox,
        runControlsDisabled,
    };
    Kind kind;
    std::string text;        // status/step text, or the error box's text
    std::int64_t value = 0;  // range, position, enable flag, or the text's number

    bool operator==(const ContextCall&) const = default;
};

// One line per call, e.g. "status: Erasing Flash memory.".
void PrintCall(std::ostream& out, const ContextCall& call);

class HeadlessContext final : public UpdateContext {
  public:
    // With `echo`, every call is also printed there as it happens.
    explicit HeadlessContext(std::ostream* echo = nullptr) : echo_(echo) {}

    // What BeginUpdate does to the controls before it starts a worker.
    void DisableRunControls();

    void EnableExecute(bool enable) override;
    void SetStatusText(std::string_view text) override;
    void SetStepCounterText(std::string_view text) override;
    void SetProgressRange(std::int32_t high) override;
    void SetProgressPosition(std::int32_t position) override;
    void ShowErrorBox(TextId text) override;

    std::vector<ContextCall> Calls() const;
    std::vector<ContextCall> CallsOf(ContextCall::Kind kind) const;
    void Print(std::ostream& out) const;

    struct Controls {
        bool lists = true;  // both port lists
        bool execute = true;
        bool rescan = true;
    };
    Controls ControlState() const;
    std::string StatusText() const;

  private:
    void EnableRunControls() override;
    // Appends `call` and applies its effect on the controls in one step.
    template <typename Apply = void (*)()>
    void Record(
        ContextCall call, Apply apply = [] {}) {
        std::lock_guard lock(mutex_);
        apply();
        calls_.push_back(std::move(call));
        if (echo_ != nullptr) {
            PrintCall(*echo_, calls_.back());
        }
    }

    std::ostream* echo_;
    mutable std::mutex mutex_;
    std::vector<ContextCall> calls_;
    Controls controls_;
    std::string statusText_;
};

}  // namespace updater
