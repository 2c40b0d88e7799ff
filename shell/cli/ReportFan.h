// Hands every report to several reports: the one for people and, with
// --json, the one for scripts.
#pragma once

#include <vector>

#include "shell/cli/RunReport.h"

namespace updater::shell::cli {

// Passes each call on to the targets in list order, one after the other on the calling thread, so
// a slow target delays those behind it. It takes no lock: the list does not change after
// construction, and the targets guard their own state. Events from two threads may therefore reach
// two targets in a different order.
class ReportFan final : public RunReport {
  public:
    explicit ReportFan(std::vector<RunReport*> targets) : targets_(std::move(targets)) {}

    void Started(const DeviceLabel& d) override { Each([&](RunReport& r) { r.Started(d); }); }
    void Status(const DeviceLabel& d, std::string_view text) override {
        Each([&](RunReport& r) { r.Status(d, text); });
    }
    void Step(const DeviceLabel& d, int step, int count) override {
        Each([&](RunReport& r) { r.Step(d, step, count); });
    }
    void Progress(const DeviceLabel& d, const ProgressView& view) override {
        Each([&](RunReport& r) { r.Progress(d, view); });
    }
    void DeviceKnown(const DeviceLabel& d, const DeviceFacts& facts) override {
        Each([&](RunReport& r) { r.DeviceKnown(d, facts); });
    }
    void WaitingForRestart(const DeviceLabel& d) override {
        Each([&](RunReport& r) { r.WaitingForRestart(d); });
    }
    void Notice(const DeviceLabel& d, std::string_view text) override {
        Each([&](RunReport& r) { r.Notice(d, text); });
    }
    void Ended(const DeviceOutcome& outcome) override {
        Each([&](RunReport& r) { r.Ended(outcome); });
    }
    void Finished(const std::vector<DeviceOutcome>& outcomes, ExitStatus status) override {
        Each([&](RunReport& r) { r.Finished(outcomes, status); });
    }
    void Problem(const std::string& text) override {
        Each([&](RunReport& r) { r.Problem(text); });
    }

  private:
    // Every override goes through here, so a new report method needs an override that does the
    // same. An exception from one target leaves the later ones without the event.
    template <typename Call>
    void Each(Call call) {
        for (RunReport* target : targets_) {
            call(*target);
        }
    }

    // Not owned: the targets must outlive this object, and none may be null, since each is
    // dereferenced unchecked.
    std::vector<RunReport*> targets_;
};

}  // namespace updater::shell::cli
