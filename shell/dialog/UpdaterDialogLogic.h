// The Updater dialog's behaviour, without a toolkit: the run states, the
// handlers of the window's commands, the restart when a device that asked for
// it comes back, and the update context through which a run reports. It owns
// the MIDI ports, the receive timer and the update worker, and drives a
// DialogView.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "midi/PeriodicTimer.h"
#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "midi/MidiBackend.h"
#include "midi/TimerPlatform.h"
#include "update/DispatchOnArrival.h"
#include "update/ProgramStorage.h"
#include "update/ReplyDispatcher.h"
#include "update/RunEnding.h"
#include "update/UpdateSession.h"
#include "shell/DialogEvents.h"
#include "shell/DialogView.h"
#include "shell/WindowCalls.h"
#include "update/UpdateContext.h"
#include "shell/dialog/DialogTiming.h"
#include "shell/dialog/RunWorker.h"

namespace updater::shell {

class UpdaterDialogLogic final : public UpdateContext, public DialogEvents {
  public:
    // The ports a run starts again on once the restarted device is back:
    // input and output indexes in the lists just scanned, or none to go on
    // waiting.
    struct RestartPorts {
        int in = -1;
        int out = -1;
    };
    using RestartPortChoice = std::function<std::optional<RestartPorts>()>;

    struct Options {
        int instanceNumber = 1;
        DialogTiming timing;
        PackageLookup findPackage = FindPackageResource;
        // Empty: the window's way, the ports the scan selected by name.
        RestartPortChoice restartPorts;
    };

    // Constructed on the window's thread; `view` and the platforms outlive it.
    UpdaterDialogLogic(DialogView& view, midi::MidiBackend& midi, midi::TimerPlatform& timers,
                   Options options);
    // Stops the timer, signals the abort and waits for the worker.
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

    // Window's thread: told after each run once its worker has ended and the
    // controls are handed back (not after the abort).
    void SetRunEndedHandler(std::function<void()> handler) { runEnded_ = std::move(handler); }
    // True while a worker runs or has not yet been reaped.
    bool RunActive() const { return worker_.Joinable(); }
    // The worker of the latest run has returned (or none was started); on a
    // page, where nothing can wait for it, the dialog is destroyed only then.
    bool WorkerEnded() const { return worker_.Ended(); }
    // Window's thread: the ending of the latest run whose end the window has
    // seen; none before the first. Set before the run-ended handler is told.
    std::optional<RunEnding> LastRunEnding() const { return lastRunEnding_; }
    // A restart is being waited for: a device change came while awaiting one.
    bool RestartPending() const { return restartPending_; }

    // UpdateContext.
    void EnableExecute(bool enable) override;
    void SetStatusText(std::string_view text) override;
    void SetStepCounterText(std::string_view text) override;
    void SetProgressRange(std::int32_t high) override;
    void SetProgressPosition(std::int32_t position) override;
    void ShowErrorBox(TextId text) override;

  private:
    void EnableRunControls() override;
    void SetRunControls(bool lists, bool execute, bool rescan);
    void OnDeviceChange();
    void RestartAfterDeviceChange();
    void OnWorkerEnded();
    void ReapWorker();

    DialogView& view_;
    midi::MidiBackend& midi_;
    Options options_;
    WindowCalls calls_;

    // Every run of this dialog works in it; made once, before anything that
    // holds on to it.
    std::unique_ptr<ProgramStorage> storage_;
    midi::MidiInPort midiInPort;
    midi::MidiOutPort midiOutPort;
    ReplyDispatcher dispatcher_;
    UpdateSession session_;

    // The end of a run reaches the window as one step: the worker's
    // RestoreControls and EnableExecute are held here until it has ended.
    std::mutex restoreMutex_;
    bool restorePending_ = false;
    bool executeOnRestore_ = true;

    std::function<void()> runEnded_;
    int deviceChangeSubscription_ = 0;
    bool restartPending_ = false;
    unsigned restartGeneration_ = 0;
    bool destroyed_ = false;
    RunWorker worker_;
    // Written by the worker as it ends, read once it has been joined.
    RunEnding workerEnding_ = RunEnding::aborted;
    std::optional<RunEnding> lastRunEnding_;

    // Last, so that it stops before anything its ticks reach is gone.
    midi::PeriodicTimer receiveTimer;
    DispatchOnArrival dispatchOnArrival_{dispatcher_, receiveTimer};
};

}  // namespace updater::shell
