#include "shell/dialog/UpdaterDialogLogic.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "update/UpdateWorker.h"
#include "shell/DeviceInUseText.h"
#include "shell/InstanceTitle.h"
#include "shell/PortScan.h"

namespace updater::shell {
namespace {

// More than any system offers; a platform that reports more is not believed.
constexpr int maxListedPorts = 256;

template <typename Port>
std::vector<std::string> PortNames(Port& port) {
    std::vector<std::string> names;
    const int count = std::min(port.GetDeviceCount(), maxListedPorts);
    for (int i = 0; i < count; ++i) {
        std::array<char, midi::kPortNameSize> name{};
        port.GetDeviceName(i, midi::PortNameDestination(name));
        names.emplace_back(name.data(), strnlen(name.data(), name.size()));
    }
    return names;
}

// The open failure's text; when another program holds the device, a second
// line says which device and what to do.
template <typename Port>
std::string OpenFailureText(TextId text, Port& port, int device) {
    std::string shown(LoadText(text));
    if (port.HeldElsewhere()) {
        std::array<char, midi::kPortNameSize> name{};
        port.GetDeviceName(device, midi::PortNameDestination(name));
        shown += '\n';
        shown += DeviceInUseText(std::string_view(name.data(), strnlen(name.data(), name.size())));
    }
    return shown;
}

}  // namespace

UpdaterDialogLogic::UpdaterDialogLogic(DialogView& view, midi::MidiBackend& midi,
                               midi::TimerPlatform& timers, Options options)
    : view_(view),
      midi_(midi),
      options_(std::move(options)),
      calls_(view),
      storage_(MakeProgramStorage()),
      midiInPort(midi),
      midiOutPort(midi),
      dispatcher_(*this, midiInPort, midiOutPort, *storage_),
      session_{*this, midiOutPort, *storage_, options_.timing.update, options_.findPackage},
      receiveTimer(timers) {}

UpdaterDialogLogic::~UpdaterDialogLogic() {
    OnDestroy();
    receiveTimer.Stop();
    midiInPort.SetMessageQueuedListener(nullptr);
    worker_.Join();
}

void UpdaterDialogLogic::OnInitDialog() {
    ScanPorts();
    midiInPort.SetMessageQueuedListener(&dispatchOnArrival_);
    receiveTimer.Start(1, &DispatchOnArrival::OnReceiveTick, &dispatchOnArrival_);
    view_.SetProgressRange(100);
    view_.SetTitle(InstanceTitle(options_.instanceNumber));
    // The platform tells of device changes on its own thread; they are
    // handled on the window's.
    deviceChangeSubscription_ =
        midi_.SubscribeDeviceChange([this] { calls_.Post([this] { OnDeviceChange(); }); });
}

bool UpdaterDialogLogic::ScanPorts() {
    const std::vector<std::string> outNames = PortNames(midiOutPort);
    view_.SetListEntries(ControlId::midiOutList, outNames);
    const std::vector<std::string> inNames = PortNames(midiInPort);
    view_.SetListEntries(ControlId::midiInList, inNames);

    const int out = FindInstancePort(outNames, options_.instanceNumber);
    if (out >= 0) {
        view_.SelectListEntry(ControlId::midiOutList, out);
    }
    const int in = FindInstancePort(inNames, options_.instanceNumber);
    if (in >= 0) {
        view_.SelectListEntry(ControlId::midiInList, in);
    }
    return out >= 0 && in >= 0;
}

void UpdaterDialogLogic::BeginUpdate() {
    BeginUpdate(view_.ListSelection(ControlId::midiInList),
                view_.ListSelection(ControlId::midiOutList));
}

void UpdaterDialogLogic::BeginUpdate(int midiInDevice, int midiOutDevice) {
    if (destroyed_) {
        return;
    }
    if (updateBusy.load() == 1) {
        view_.ShowErrorBox(std::string(LoadText(TextId::inProgress)));
        return;
    }
    // A run that has ended but whose end the window has not seen yet.
    ReapWorker();

    midiOutPort.Close();
    if (midiOutPort.Open(midiOutDevice) != 1) {
        view_.ShowErrorBox(OpenFailureText(TextId::cannotOpenMidiOut, midiOutPort, midiOutDevice));
        return;
    }
    midiInPort.Close();
    midiInPort.deviceId = midiInDevice;
    if (midiInPort.Open() != 1) {
        view_.ShowErrorBox(OpenFailureText(TextId::cannotOpenMidiIn, midiInPort, midiInDevice));
        return;
    }

    SetRunControls(false, false, false);
    updateBusy.store(1);
    replyEvent.Reset();
    worker_.Start([this] {
        workerEnding_ = UpdateWorker(session_);
        calls_.Post([this] { OnWorkerEnded(); });
    });
}

void UpdaterDialogLogic::RescanDevice() {
    if (destroyed_) {
        return;
    }
    if (updateBusy.load() == 0) {
        ReapWorker();  // a run that has ended, before its end reached the window
    }
    ScanPorts();
    EnableExecute(true);
    awaitingRestart.store(false);
    // A restart still waiting for its time is called off.
    ++restartGeneration_;
    restartPending_ = false;
}

void UpdaterDialogLogic::OnDeviceChange() {
    // Notifications during the wait add nothing: the scan at its end sees
    // every change made until then.
    if (destroyed_ || !awaitingRestart.load() || restartPending_) {
        return;
    }
    restartPending_ = true;
    const unsigned generation = ++restartGeneration_;
    // The window keeps responding while the restarted device settles.
    calls_.PostDelayed(options_.timing.restartSettle, [this, generation] {
        if (generation == restartGeneration_) {
            restartPending_ = false;
            RestartAfterDeviceChange();
        }
    });
}

void UpdaterDialogLogic::RestartAfterDeviceChange() {
    if (destroyed_ || !awaitingRestart.load()) {
        return;
    }
    const bool bothSelected = ScanPorts();
    std::optional<RestartPorts> ports;
    if (options_.restartPorts) {
        ports = options_.restartPorts();
    } else if (bothSelected) {
        ports = RestartPorts{view_.ListSelection(ControlId::midiInList),
                             view_.ListSelection(ControlId::midiOutList)};
    }
    if (!ports) {
        return;
    }
    // Cleared before the start, so that an error box of BeginUpdate cannot
    // let a further device change start a second attempt meanwhile.
    awaitingRestart.store(false);
    updateBusy.store(0);
    BeginUpdate(ports->in, ports->out);
}

void UpdaterDialogLogic::OnDestroy() {
    if (destroyed_) {
        return;
    }
    destroyed_ = true;
    // First release a worker that waits on the window, so that nothing here
    // or in the destructor can wait on the worker in vain.
    calls_.Close();
    ++restartGeneration_;
    if (deviceChangeSubscription_ != 0) {
        midi_.UnsubscribeDeviceChange(deviceChangeSubscription_);
        deviceChangeSubscription_ = 0;
    }
    midiOutPort.Close();
    midiInPort.Close();
    replyEvent.Abort();
}

void UpdaterDialogLogic::OnWorkerEnded() {
    ReapWorker();
    if (runEnded_) {
        runEnded_();
    }
}

void UpdaterDialogLogic::ReapWorker() {
    if (worker_.Joinable()) {
        worker_.Join();
        lastRunEnding_ = workerEnding_;
    }
    bool restore = false;
    bool execute = true;
    {
        std::lock_guard lock(restoreMutex_);
        restore = restorePending_;
        execute = executeOnRestore_;
        restorePending_ = false;
    }
    if (restore) {
        SetRunControls(true, execute, true);
    }
}

void UpdaterDialogLogic::SetRunControls(bool lists, bool execute, bool rescan) {
    view_.EnableControl(ControlId::midiInList, lists);
    view_.EnableControl(ControlId::midiOutList, lists);
    view_.EnableControl(ControlId::execute, execute);
    view_.EnableControl(ControlId::rescanButton, rescan);
}

void UpdaterDialogLogic::EnableRunControls() {
    if (calls_.OnWindowThread()) {
        if (!destroyed_) {
            SetRunControls(true, true, true);
        }
        return;
    }
    std::lock_guard lock(restoreMutex_);
    restorePending_ = true;
    executeOnRestore_ = true;
}

void UpdaterDialogLogic::EnableExecute(bool enable) {
    {
        std::lock_guard lock(restoreMutex_);
        if (restorePending_ && !calls_.OnWindowThread()) {
            executeOnRestore_ = enable;
            return;
        }
    }
    calls_.Call([this, enable] { view_.EnableControl(ControlId::execute, enable); });
}

void UpdaterDialogLogic::SetStatusText(std::string_view text) {
    calls_.Call(
        [this, text = std::string(text)] { view_.SetControlText(ControlId::statusText, text); });
}

void UpdaterDialogLogic::SetStepCounterText(std::string_view text) {
    calls_.Call([this, text = std::string(text)] {
        view_.SetControlText(ControlId::stepCounterText, text);
    });
}

void UpdaterDialogLogic::SetProgressRange(std::int32_t high) {
    calls_.Call([this, high] { view_.SetProgressRange(high); });
}

void UpdaterDialogLogic::SetProgressPosition(std::int32_t position) {
    calls_.Call([this, position] { view_.SetProgressPosition(position); });
}

void UpdaterDialogLogic::ShowErrorBox(TextId text) {
    calls_.Call([this, text = std::string(LoadText(text))] { view_.ShowErrorBox(text); });
}

}  // namespace updater::shell
