// The Updater dialog's behaviour, without a toolkit: the run states, the
// handlers of the window's commands, and how a session's reports and endings
// show in the window (its boxes, texts and controls). The session owns the
// ports, the timer, the worker and the restart; the dialog drives a
// DialogView.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "midi/MidiBackend.h"
#include "midi/TimerPlatform.h"
#include "session/UpdateSession.h"
#include "shell/DialogEvents.h"
#include "shell/DialogView.h"
#include "shell/PortScan.h"
#include "shell/WindowCalls.h"
#include "shell/dialog/DialogTiming.h"
#include "update/RunEnding.h"

namespace updater::shell {

class UpdaterDialogLogic final : public DialogEvents, private session::SessionObserver {
  public:
    struct Options {
        int instanceNumber = 1;
        DialogTiming timing;
        PackageLookup findPackage = FindPackageResource;
        // Told on the window's thread of every progress report, after the
        // bar: for a front-end that shows more than the window's template
        // (the page's time left). Empty for the window.
        std::function<void(const RunProgress&)> planProgress = {};
        // The same, of the device and the package once the run knows them.
        std::function<void(const DeviceFacts&)> deviceKnown = {};
        // Which listed port is this instance's, at the start and after the
        // restart: the window's rule, exact names.
        std::function<int(const std::vector<std::string>&, int)> findInstancePort =
            FindInstancePort;
        // See RunSetup::endWhenDeviceGone; off for the window, whose sends
        // and retries run their full course.
        bool endWhenDeviceGone = false;
        // Keeps our other copies off the device while its ports are open;
        // none for a device only this process can reach (the demo's).
        session::DeviceLocks* deviceLocks = nullptr;
    };

    // Constructed on the window's thread; `view` and the platforms outlive it.
    UpdaterDialogLogic(DialogView& view, midi::MidiBackend& midi, midi::TimerPlatform& timers,
                       Options options);
    // Closes the session and waits for its worker.
    ~UpdaterDialogLogic() override;

    // DialogEvents.
    void OnInitDialog() override;
    // Execute: begins an update on the ports the two lists show selected.
    void BeginUpdate() override;
    // Begins an update on the given device indexes of the input and output
    // ports (-1 for none is passed on; the ports' open decides). The lists
    // are neither read nor changed.
    void BeginUpdate(int midiInDevice, int midiOutDevice);
    void RescanDevice() override;
    void OnDestroy() override;

    // Refills both port lists and selects this instance's ports; true only
    // when both lists got a selection.
    bool ScanPorts();

    // Window's thread: told after each run once its ending has shown in the
    // window (not after the abort).
    void SetRunEndedHandler(std::function<void()> handler) { runEnded_ = std::move(handler); }
    // A run is under way: from Execute until its ending has shown.
    bool UpdateBusy() const { return session_.Busy(); }
    // The device asked to be restarted and has not been started again.
    bool AwaitingRestart() const { return session_.AwaitingRestart(); }
    // True while a worker runs or has not yet been reaped.
    bool RunActive() const { return session_.RunActive(); }
    // The worker of the latest run has returned (or none was started); on a
    // page, where nothing can wait for it, the dialog is destroyed only then.
    bool WorkerEnded() const { return session_.WorkerEnded(); }
    // Window's thread: the ending of the latest run whose end the window has
    // seen; none before the first. Set before the run-ended handler is told.
    std::optional<RunEnding> LastRunEnding() const { return session_.LastEnding(); }
    // 255 once the window has closed, as the run's waits see it.
    int ReplyStatus() const { return session_.ReplyStatus(); }
    // A restart is being waited for: a device change came while awaiting one.
    bool RestartPending() const { return session_.RestartPending(); }
    // The scan after the settle time found no ports; they are looked for again.
    bool ScanningForLatePorts() const { return session_.ScanningForLatePorts(); }

  private:
    // The session's home thread is the window's.
    class WindowThread final : public session::HomeThread {
      public:
        explicit WindowThread(WindowCalls& calls) : calls_(calls) {}
        void Post(std::function<void()> call) override { calls_.Post(std::move(call)); }
        void PostDelayed(std::chrono::milliseconds delay, std::function<void()> call) override {
            calls_.PostDelayed(delay, std::move(call));
        }

      private:
        WindowCalls& calls_;
    };

    // SessionObserver: the run's reports come on the worker's thread and are
    // shown on the window's before the worker goes on.
    void OnStatusText(std::string_view text) override;
    void OnStep(int step, int stepCount) override;
    void OnSectionStarted(const RunProgress& progress) override;
    void OnProgress(const RunProgress& progress) override;
    void OnDeviceKnown(const DeviceFacts& facts) override;
    void OnRunStarting() override;
    void OnStartRefused(const session::StartOutcome& outcome) override;
    void OnRunEnded(RunEnding ending) override;
    std::optional<session::PortPair> RestartPorts() override;

    void SetRunControls(bool lists, bool execute, bool rescan);

    DialogView& view_;
    Options options_;
    WindowCalls calls_;
    WindowThread windowThread_{calls_};
    std::function<void()> runEnded_;
    bool destroyed_ = false;
    session::UpdateSession session_;
};

}  // namespace updater::shell
