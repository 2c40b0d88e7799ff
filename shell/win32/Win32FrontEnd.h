// Shows the application with Win32: the start-up refusal, and the Updater
// dialog with its logic on the given MIDI and timer services.
#pragma once

#include <functional>

#include "midi/MidiBackend.h"
#include "midi/TimerPlatform.h"
#include "shell/UpdaterApplication.h"
#include "shell/dialog/DialogTiming.h"
#include "session/DeviceLocks.h"

namespace updater::shell::win32 {

class Win32FrontEnd final : public AppFrontEnd {
  public:
    struct Hooks {
        // Once the slot is known, before the ports are scanned.
        std::function<void(int instanceNumber)> beforeDialog;
        // On the window's thread, for every WM_DEVICECHANGE the window gets.
        std::function<void()> deviceChanged;
        DialogTiming timing;
        // See UpdaterDialogLogic::Options::deviceLocks.
        session::DeviceLocks* deviceLocks = nullptr;
    };

    Win32FrontEnd(midi::MidiBackend& midi, midi::TimerPlatform& timers, Hooks hooks);

    void ShowStartRefusal(const std::string& caption, const std::string& text) override;
    void RunDialog(int instanceNumber) override;

  private:
    midi::MidiBackend& midi_;
    midi::TimerPlatform& timers_;
    Hooks hooks_;
};

}  // namespace updater::shell::win32
