// Shows the application with Qt: the start-up refusal, and the Updater
// window with its dialog logic on the given MIDI and timer services.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "midi/MidiBackend.h"
#include "midi/TimerPlatform.h"
#include "shell/UpdaterApplication.h"
#include "session/DeviceLocks.h"

namespace updater::shell::qt {

class QtFrontEnd final : public AppFrontEnd {
  public:
    // Why the MIDI service cannot serve, or none when it can.
    using MidiProblem = std::function<std::optional<std::string>()>;

    // `beforeDialog` runs once the slot is known, before the ports are
    // scanned (the demo plugs its device in there, the program names its
    // MIDI client). `midiProblem` is asked after the first scan; what it
    // says appears in the error box once the window is up, and the window
    // stays for a Rescan once the cause is mended.
    QtFrontEnd(midi::MidiBackend& midi, midi::TimerPlatform& timers,
               std::function<void(int instanceNumber)> beforeDialog = {},
               MidiProblem midiProblem = {}, session::DeviceLocks* deviceLocks = nullptr);

    void ShowStartRefusal(const std::string& caption, const std::string& text) override;
    void RunDialog(int instanceNumber) override;

  private:
    midi::MidiBackend& midi_;
    midi::TimerPlatform& timers_;
    std::function<void(int)> beforeDialog_;
    MidiProblem midiProblem_;
    session::DeviceLocks* deviceLocks_;
};

}  // namespace updater::shell::qt
