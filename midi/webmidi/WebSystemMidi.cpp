#include "midi/webmidi/WebSystemMidi.h"

#include "midi/webmidi/WebMidiBackend.h"
#include "midi/webmidi/WebTimerPlatform.h"

namespace updater::midi::webmidi {
namespace {

class WebSystemMidi final : public SystemMidi {
  public:
    MidiBackend& Midi() override { return midi_; }
    TimerPlatform& Timers() override { return timers_; }
    // Web MIDI names no clients, and the page starts the updater only once
    // it has the browser's MIDI access.
    bool Prepare(const std::string&) override { return true; }
    std::string MissingServiceText() const override {
        return "This browser has no Web MIDI: open the page in Chrome, Edge or Opera, or in "
               "Firefox once MIDI is allowed for this site.";
    }
    // The access's statechange events tell of every change.
    void NotifyDeviceChange() override {}

  private:
    WebMidiBackend midi_;
    WebTimerPlatform timers_;
};

}  // namespace

std::unique_ptr<SystemMidi> MakeWebSystemMidi(const SystemMidiOptions&) {
    return std::make_unique<WebSystemMidi>();
}

}  // namespace updater::midi::webmidi
