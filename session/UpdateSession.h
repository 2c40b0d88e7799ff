// One device's update, apart from any window: its two ports, the reply
// dispatcher and its timer, the run's worker, and the wait for a device that
// restarts (settle time, its ports found again, the run started again). It
// reports to a SessionObserver; a window, the command line and the page each
// show the same session their own way.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "midi/MidiBackend.h"
#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "midi/PeriodicTimer.h"
#include "midi/TimerPlatform.h"
#include "session/DeviceLocks.h"
#include "session/HomeThread.h"
#include "session/RunWorker.h"
#include "session/SessionObserver.h"
#include "session/SessionTiming.h"
#include "update/DispatchOnArrival.h"
#include "update/ProgramStorage.h"
#include "update/ReplyDispatcher.h"
#include "update/RunSetup.h"
#include "update/UpdateContext.h"

namespace updater::session {

struct SessionOptions {
    SessionTiming timing;
    PackageLookup findPackage = FindPackageResource;
    // Stop every run before StartUpdate (see RunSetup::checkOnly).
    bool checkOnly = false;
    // See RunSetup::endWhenDeviceGone.
    bool endWhenDeviceGone = false;
    // Taken before the ports open, held while they are; none: no locking.
    DeviceLocks* deviceLocks = nullptr;
};

class UpdateSession {
  public:
    // On the home thread; everything given outlives the session. The
    // dispatcher's timer starts here.
    UpdateSession(midi::MidiBackend& midi, midi::TimerPlatform& timers, HomeThread& home,
                  SessionObserver& observer, SessionOptions options);
    // Closes, stops the timer and waits for the worker.
    ~UpdateSession();
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // Home thread: opens the output, then the input, and starts a run on
    // them. Every result but started and closed is also told to the observer.
    StartOutcome Start(PortPair ports);
    // Home thread: the ports close, a waiting worker is released at once, a
    // restart still to come is called off. Nothing is reported after it.
    void Close();
    // Home thread: no restart is awaited any more (a rescan by the user).
    void CancelRestart();
    // Home thread: a run whose worker has ended but whose end has not reached
    // the home thread yet is handed to the observer now.
    void TakeEndedRun();

    // A run has started and its end has not yet been handed to the observer.
    bool Busy() const { return busy_.load(); }
    // The last run ended asking for the device's restart, and the device has
    // not yet been started again.
    bool AwaitingRestart() const { return awaitingRestart_.load(); }
    // A device change came while awaiting the restart; its settle time runs.
    bool RestartPending() const { return restartPending_; }
    // The scan after the settle time found no ports, and they are looked for
    // again every late-scan interval.
    bool ScanningForLatePorts() const { return scanningLate_; }
    // A worker runs or has not yet been reaped.
    bool RunActive() const { return worker_.Joinable(); }
    // The latest worker has returned (or none was started).
    bool WorkerEnded() const { return worker_.Ended(); }
    // The reply status as the dispatcher left it; 255 once closed.
    int ReplyStatus() const { return context_.replyStatus.load(); }
    // The latest ending handed to the observer; none before the first.
    std::optional<RunEnding> LastEnding() const { return lastEnding_; }

    // For listing and naming ports; opened only by Start.
    midi::MidiInPort& InPort() { return midiIn_; }
    midi::MidiOutPort& OutPort() { return midiOut_; }

  private:
    // The lock of the device whose output is `out`, kept when it is already
    // held (the same device after its restart); false when another holds it.
    bool LockDevice(int out);
    void Post(std::function<void()> call);
    void PostDelayed(std::chrono::milliseconds delay, std::function<void()> call);
    void OnDeviceChange();
    // Scans for the device's ports; when they are not there yet, scans again
    // until the late-scan limit after `noticed` (the device-change notice).
    void RestartAfterDeviceChange(unsigned generation,
                                  std::chrono::steady_clock::time_point noticed);
    void OnWorkerEnded();
    // Joins an ended worker and hands its ending to the observer.
    void ReapWorker();

    midi::MidiBackend& midi_;
    HomeThread& home_;
    SessionObserver& observer_;
    SessionOptions options_;
    // Posted calls run only while this holds true; cleared by the destructor
    // on the home thread, where they run too.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // Every run works in it; made once, before anything that holds on to it.
    std::unique_ptr<ProgramStorage> storage_;
    UpdateContext context_;
    midi::MidiInPort midiIn_;
    midi::MidiOutPort midiOut_;
    std::unique_ptr<DeviceLock> deviceLock_;  // while the ports are open
    std::string lockedName_;
    ReplyDispatcher dispatcher_;
    RunSetup run_;

    std::atomic<bool> busy_{false};
    std::atomic<bool> awaitingRestart_{false};
    bool restartPending_ = false;
    bool scanningLate_ = false;
    unsigned restartGeneration_ = 0;
    bool closed_ = false;
    int deviceChangeSubscription_ = 0;
    RunWorker worker_;
    // Written by the worker as it ends, read once it has been joined.
    RunEnding workerEnding_ = RunEnding::aborted;
    bool endPending_ = false;
    std::optional<RunEnding> lastEnding_;

    // Last, so that it stops before anything its ticks reach is gone.
    midi::PeriodicTimer receiveTimer_;
    DispatchOnArrival dispatchOnArrival_{dispatcher_, receiveTimer_};
};

}  // namespace updater::session
