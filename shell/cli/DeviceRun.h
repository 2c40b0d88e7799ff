// One device's update on the command line: a session on the loop's thread,
// its reports passed to the run's report, the wait for its restart bounded
// by --restart-timeout, and its ports found again after the restart by the
// names it started on.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "midi/MidiBackend.h"
#include "midi/TimerPlatform.h"
#include "session/TimeLeft.h"
#include "session/UpdateSession.h"
#include "shell/cli/RunReport.h"

namespace updater::shell::cli {

struct DeviceRunSetup {
    midi::MidiBackend& midi;
    midi::TimerPlatform& timers;
    session::HomeThread& home;
    RunReport& report;
    session::SessionOptions options;
    std::chrono::milliseconds restartTimeout{120'000};
};

class DeviceRun final : private session::SessionObserver {
  public:
    // On the loop's thread; `ended` runs there once the device has ended.
    DeviceRun(DeviceRunSetup setup, DeviceLabel label, std::function<void()> ended);
    ~DeviceRun();

    void Start();
    // As closing the window: the ports close and a waiting worker is released.
    void Interrupt();

    bool Ended() const { return outcome_.has_value(); }
    const std::optional<DeviceOutcome>& Outcome() const { return outcome_; }
    const DeviceLabel& Label() const { return label_; }

  private:
    void OnStatusText(std::string_view text) override;
    void OnStep(int step, int stepCount) override;
    void OnSectionStarted(const RunProgress& progress) override;
    void OnProgress(const RunProgress& progress) override;
    void OnDeviceKnown(const DeviceFacts& facts) override;
    void OnStartRefused(const session::StartOutcome& outcome) override;
    void OnRunEnded(RunEnding ending) override;
    std::optional<session::PortPair> RestartPorts() override;

    void End(ExitStatus status, std::optional<RunEnding> ending, std::string text);
    // At the restart limit of wait `wait`: a device still missing ends the
    // run; one that is back and settling is given its settle time.
    void CheckRestartLimit(unsigned wait);

    DeviceRunSetup setup_;
    DeviceLabel label_;
    std::function<void()> ended_;
    std::chrono::steady_clock::time_point startedAt_ = std::chrono::steady_clock::now();
    std::mutex timeLeftMutex_;  // the worker writes it; the report may read it
    session::TimeLeft timeLeft_;
    std::optional<DeviceOutcome> outcome_;
    unsigned restartWaits_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<session::UpdateSession> session_;
};

}  // namespace updater::shell::cli
