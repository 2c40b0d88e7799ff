// Shows the application with Qt: the start-up refusal, and the Updater
// window with its dialog logic on the given MIDI and timer services.
#pragma once

#include <functional>

#include "midi/MidiPlatform.h"
#include "midi/TimerPlatform.h"
#include "shell/CTz5UpdatorApp.h"

namespace updater::shell::qt {

class QtFrontEnd final : public AppFrontEnd {
  public:
    // `beforeDialog` runs once the slot is known, before the ports are
    // scanned (the demo plugs its device in there).
    QtFrontEnd(midi::MidiPlatform& midi, midi::TimerPlatform& timers,
               std::function<void(int instanceNumber)> beforeDialog = {});

    void ShowStartRefusal(const std::string& caption, const std::string& text) override;
    void RunDialog(int instanceNumber) override;

  private:
    midi::MidiPlatform& midi_;
    midi::TimerPlatform& timers_;
    std::function<void(int)> beforeDialog_;
};

}  // namespace updater::shell::qt
