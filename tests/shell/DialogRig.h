// The dialog logic on a fake window and the virtual MIDI bus, with times
// scaled down. Emulated devices are made by each test on `bus`.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "FakeDialogView.h"
#include "midi/virtual/VirtualBus.h"
#include "shell/dialog/UpdaterDialogLogic.h"

namespace updater::shell::testing {

inline constexpr int timeDivisor = 100;

enum class DialogState { ready, running, awaitingRestart, finished, other };

inline const char* StateName(DialogState state) {
    switch (state) {
        case DialogState::ready:
            return "Ready";
        case DialogState::running:
            return "Running";
        case DialogState::awaitingRestart:
            return "Awaiting restart";
        case DialogState::finished:
            return "Finished";
        case DialogState::other:
            break;
    }
    return "other";
}

class DialogRig {
  public:
    explicit DialogRig(int instanceNumber = 1,
                       DialogTiming timing = ScaledDown(DialogTiming{}, timeDivisor),
                       session::DeviceLocks* deviceLocks = nullptr) {
        UpdaterDialogLogic::Options options;
        options.instanceNumber = instanceNumber;
        options.timing = timing;
        options.deviceLocks = deviceLocks;
        dlg = std::make_unique<UpdaterDialogLogic>(view, bus, bus, options);
        dlg->SetRunEndedHandler([this] { ++runsEnded; });
    }
    ~DialogRig() { Close(); }

    // Runs the window's loop until `done` holds; false when `limit` passed.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return view.loop.Run(done, limit);
    }
    void Settle(std::chrono::milliseconds time) { view.loop.Run({}, time); }
    // Runs until the current run has ended and the window has seen it.
    bool RunUntilRunEnded(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const int before = runsEnded;
        return RunUntil([&] { return runsEnded > before; }, limit);
    }

    // Runs `action` on the window's thread once `condition` holds; polled from
    // the loop, so it also runs inside the loop of an open error box.
    void When(std::function<bool()> condition, std::function<void()> action) {
        view.Post([this, condition, action] {
            if (condition()) {
                action();
            } else {
                view.loop.PostDelayed(std::chrono::milliseconds(1),
                                      [this, condition, action] { When(condition, action); });
            }
        });
    }

    // The window closes (OnDestroy) and the dialog goes.
    void Close() {
        if (dlg) {
            view.WindowClosing();
            dlg->OnDestroy();
            dlg.reset();
        }
    }

    DialogState State() const {
        const bool lists =
            view.IsEnabled(ControlId::midiInList) && view.IsEnabled(ControlId::midiOutList);
        const bool listsOff =
            !view.IsEnabled(ControlId::midiInList) && !view.IsEnabled(ControlId::midiOutList);
        const bool execute = view.IsEnabled(ControlId::execute);
        const bool rescan = view.IsEnabled(ControlId::rescanButton);
        const int busy = dlg->UpdateBusy() ? 1 : 0;
        const bool awaiting = dlg->AwaitingRestart();
        if (busy == 0 && !awaiting && lists && execute && rescan) {
            return DialogState::ready;
        }
        if (busy == 1 && !awaiting && listsOff && !execute && !rescan) {
            return DialogState::running;
        }
        if (busy == 0 && awaiting && lists && !execute && rescan) {
            return DialogState::awaitingRestart;
        }
        if (busy == 0 && !awaiting && lists && !execute && rescan) {
            return DialogState::finished;
        }
        return DialogState::other;
    }

    midi::VirtualBus bus;
    FakeDialogView view;
    std::unique_ptr<UpdaterDialogLogic> dlg;
    int runsEnded = 0;
};

}  // namespace updater::shell::testing
