#include "midi/winmm/DeviceChangeWindow.h"
#include "midi/winmm/SystemLibrary.h"
#include "midi/winmm/WinmmMidiPlatform.h"
#include "midi/winmm/WinmmTimerPlatform.h"
#include "shell/cli/SystemMidi.h"

namespace updater::shell::cli {

namespace {

// WinMM from the system directory; device changes reach the run through a
// hidden window, as the console has none of its own.
class WinMmSystemMidi final : public SystemMidi {
  public:
    midi::MidiBackend& Midi() override { return midi_; }
    midi::TimerPlatform& Timers() override { return timers_; }
    // A winmm.dll that could not be loaded shows as no devices.
    bool Prepare(int, std::ostream&) override { return true; }

  private:
    midi::winmm::WinmmMidiPlatform midi_;
    midi::winmm::WinmmTimerPlatform timers_;
    midi::winmm::DeviceChangeWindow deviceChanges_{midi_};
};

}  // namespace

std::unique_ptr<SystemMidi> MakeSystemMidi() {
    // Before anything loads winmm.dll: never from the program's own folder.
    midi::winmm::RestrictLibrarySearchToSystem();
    return std::make_unique<WinMmSystemMidi>();
}

}  // namespace updater::shell::cli
