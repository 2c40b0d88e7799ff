#include "session/UpdateSession.h"

#include <utility>

#include "session/PortLists.h"
#include "update/UpdateWorker.h"

namespace updater::session {

UpdateSession::UpdateSession(midi::MidiBackend& midi, midi::TimerPlatform& timers,
                             HomeThread& home, SessionObserver& observer, SessionOptions options)
    : midi_(midi),
      home_(home),
      observer_(observer),
      options_(std::move(options)),
      storage_(MakeProgramStorage()),
      midiIn_(midi),
      midiOut_(midi),
      dispatcher_(context_, midiIn_, midiOut_, *storage_),
      run_{context_,           observer_,           midiOut_, *storage_,
           options_.timing.update, options_.findPackage, options_.checkOnly,
           options_.endWhenDeviceGone},
      receiveTimer_(timers) {
    midiIn_.SetMessageQueuedListener(&dispatchOnArrival_);
    receiveTimer_.Start(1, &DispatchOnArrival::OnReceiveTick, &dispatchOnArrival_);
    // The platform tells of device changes on its own thread; they are
    // handled on the home thread.
    deviceChangeSubscription_ =
        midi_.SubscribeDeviceChange([this] { Post([this] { OnDeviceChange(); }); });
}

UpdateSession::~UpdateSession() {
    Close();
    receiveTimer_.Stop();
    midiIn_.SetMessageQueuedListener(nullptr);
    worker_.Join();
    *alive_ = false;
}

void UpdateSession::Post(std::function<void()> call) {
    home_.Post([alive = alive_, call = std::move(call)] {
        if (*alive) {
            call();
        }
    });
}

void UpdateSession::PostDelayed(std::chrono::milliseconds delay, std::function<void()> call) {
    home_.PostDelayed(delay, [alive = alive_, call = std::move(call)] {
        if (*alive) {
            call();
        }
    });
}

StartOutcome UpdateSession::Start(PortPair ports) {
    if (closed_) {
        return {StartResult::closed};
    }
    TakeEndedRun();
    StartOutcome outcome;
    if (busy_.load()) {
        outcome = {StartResult::busy};
    } else {
        midiOut_.Close();
        if (!LockDevice(ports.out)) {
            outcome = {StartResult::outputRefused, true, ports.out};
        } else if (midiOut_.Open(ports.out) != 1) {
            outcome = {StartResult::outputRefused, midiOut_.HeldElsewhere(), ports.out};
        } else {
            midiIn_.Close();
            midiIn_.deviceId = ports.in;
            if (midiIn_.Open() != 1) {
                outcome = {StartResult::inputRefused, midiIn_.HeldElsewhere(), ports.in};
            }
        }
    }
    if (outcome.result != StartResult::started) {
        if (outcome.result != StartResult::busy && outcome.result != StartResult::inputRefused) {
            deviceLock_.reset();  // no port of it open any more
        }
        observer_.OnStartRefused(outcome);
        return outcome;
    }

    observer_.OnRunStarting();
    busy_.store(true);
    endPending_ = true;
    context_.replyEvent.Reset();
    worker_.Start([this] {
        workerEnding_ = UpdateWorker(run_);
        // Set here, so that a device change posted from now on finds it.
        if (workerEnding_ == RunEnding::restartRequested) {
            awaitingRestart_.store(true);
        }
        Post([this] { OnWorkerEnded(); });
    });
    return outcome;
}

bool UpdateSession::LockDevice(int out) {
    if (options_.deviceLocks == nullptr) {
        return true;
    }
    const std::vector<std::string> names = PortNames(midiOut_);
    const std::string name =
        out >= 0 && static_cast<std::size_t>(out) < names.size() ? names[out] : std::string();
    if (deviceLock_ && name == lockedName_) {
        return true;
    }
    deviceLock_.reset();
    if (name.empty()) {
        return true;  // no such port: its open fails as it would without a lock
    }
    deviceLock_ = options_.deviceLocks->TryLock(name);
    lockedName_ = name;
    return deviceLock_ != nullptr;
}

void UpdateSession::TakeEndedRun() {
    if (endPending_ && worker_.Ended()) {
        ReapWorker();
    }
}

void UpdateSession::CancelRestart() {
    awaitingRestart_.store(false);
    // A restart still waiting for its time is called off.
    ++restartGeneration_;
    restartPending_ = false;
    scanningLate_ = false;
}

void UpdateSession::OnDeviceChange() {
    // Notifications during the wait add nothing: the scan at its end sees
    // every change made until then.
    if (closed_ || !awaitingRestart_.load() || restartPending_) {
        return;
    }
    restartPending_ = true;
    scanningLate_ = false;  // a new notice: a settle time and a scan of its own
    const unsigned generation = ++restartGeneration_;
    const auto noticed = std::chrono::steady_clock::now();
    PostDelayed(options_.timing.restartSettle, [this, generation, noticed] {
        if (generation == restartGeneration_) {
            restartPending_ = false;
            RestartAfterDeviceChange(generation, noticed);
        }
    });
}

void UpdateSession::RestartAfterDeviceChange(unsigned generation,
                                             std::chrono::steady_clock::time_point noticed) {
    scanningLate_ = false;
    if (closed_ || !awaitingRestart_.load()) {
        return;
    }
    const std::optional<PortPair> ports = observer_.RestartPorts();
    if (!ports) {
        // No later notice may come for ports that appear late: look again.
        const auto interval = options_.timing.lateScanInterval;
        if (std::chrono::steady_clock::now() + interval <= noticed + options_.timing.lateScanLimit) {
            scanningLate_ = true;
            PostDelayed(interval, [this, generation, noticed] {
                if (generation == restartGeneration_) {
                    RestartAfterDeviceChange(generation, noticed);
                }
            });
        }
        return;
    }
    // Cleared before the start, so that a box shown for a refused port
    // cannot let a further device change start a second attempt meanwhile.
    awaitingRestart_.store(false);
    Start(*ports);
}

void UpdateSession::Close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    ++restartGeneration_;
    scanningLate_ = false;
    if (deviceChangeSubscription_ != 0) {
        midi_.UnsubscribeDeviceChange(deviceChangeSubscription_);
        deviceChangeSubscription_ = 0;
    }
    midiOut_.Close();
    midiIn_.Close();
    deviceLock_.reset();
    context_.replyEvent.Abort();
}

void UpdateSession::OnWorkerEnded() {
    // Posted as the worker's last act: the join waits at most for its return
    // (on a page the task has returned before anything posted runs).
    if (!closed_ && endPending_) {
        ReapWorker();
    }
}

void UpdateSession::ReapWorker() {
    worker_.Join();
    endPending_ = false;
    lastEnding_ = workerEnding_;
    observer_.OnRunEnded(workerEnding_);
    busy_.store(false);
}

}  // namespace updater::session
