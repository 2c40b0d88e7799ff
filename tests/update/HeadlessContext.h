// An update context and run observer without a window: it records every
// report in order, turns the run's ending into what the window does with it
// (the box, the controls), keeps the state the controls would show, and can
// print the calls as they happen.
#pragma once

#include <cstdint>
#include <atomic>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "update/RunEnding.h"
#include "update/RunObserver.h"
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

class HeadlessContext final : public UpdateContext, public RunObserver {
  public:
    // With `echo`, every call is also printed there as it happens.
    explicit HeadlessContext(std::ostream* echo = nullptr) : echo_(echo) {}

    // What BeginUpdate does to the controls before it starts a worker.
    void DisableRunControls();

    // The run flags a window keeps; a harness sets them as the window would.
    std::atomic<int> updateBusy{0};
    std::atomic<bool> awaitingRestart{false};

    // RunObserver.
    void OnStatusText(std::string_view text) override;
    void OnStep(int step, int stepCount) override;
    void OnSectionStarted(const RunProgress& progress) override;
    void OnProgress(const RunProgress& progress) override;
    void OnDeviceKnown(const DeviceFacts& facts) override;

    // What the window does once the run has ended: an error's box, then the
    // controls back; a quiet ending leaves Execute off; the abort, nothing.
    void OnRunEnded(RunEnding ending);

    // The facts of the latest OnDeviceKnown, none before it.
    std::optional<DeviceFacts> Facts() const;
    // Every progress report, in order.
    std::vector<RunProgress> ProgressReports() const;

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
    void EnableRunControls();
    void EnableExecute(bool enable);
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
    std::optional<DeviceFacts> facts_;
    std::vector<RunProgress> progress_;
};

}  // namespace updater
