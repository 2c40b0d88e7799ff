#include "midi/winmm/WinmmSystemMidi.h"

#include "midi/winmm/DeviceChangeWindow.h"
#include "midi/winmm/SystemLibrary.h"
#include "midi/winmm/WinmmMidiPlatform.h"
#include "midi/winmm/WinmmTimerPlatform.h"

namespace updater::midi::winmm {
namespace {

class WinmmSystemMidi final : public SystemMidi {
  public:
    explicit WinmmSystemMidi(const SystemMidiOptions& options) {
        if (options.deviceChangeWindow) {
            deviceChanges_ = std::make_unique<DeviceChangeWindow>(midi_);
        }
    }
    MidiBackend& Midi() override { return midi_; }
    TimerPlatform& Timers() override { return timers_; }
    // WinMM names no clients; a winmm.dll that could not be loaded shows as
    // no devices.
    bool Prepare(const std::string&) override { return true; }
    // So never shown today; it says what a failed load would mean.
    std::string MissingServiceText() const override {
        return "This computer's MIDI service (winmm.dll in the system directory) could not be "
               "loaded.";
    }
    void NotifyDeviceChange() override { midi_.NotifyDeviceChange(); }

  private:
    WinmmMidiPlatform midi_;
    WinmmTimerPlatform timers_;
    // Last, so that it closes first: its thread passes notices to midi_.
    std::unique_ptr<DeviceChangeWindow> deviceChanges_;
};

}  // namespace

std::unique_ptr<SystemMidi> MakeWinmmSystemMidi(const SystemMidiOptions& options) {
    // Before anything loads winmm.dll: never from the program's own folder.
    RestrictLibrarySearchToSystem();
    return std::make_unique<WinmmSystemMidi>(options);
}

}  // namespace updater::midi::winmm
