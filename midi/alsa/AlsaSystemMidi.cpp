/*
 * Joins an AlsaMidiPlatform and a ThreadTimerPlatform into one SystemMidi object, which owns both
 * and hands them out by reference, so neither reference may be used after the object has gone.
 * Prepare sets the client name before it asks whether the sequencer is available, and its answer
 * is false when it is not.
 */
#include "midi/alsa/AlsaSystemMidi.h"

#include "midi/alsa/AlsaMidiPlatform.h"
#include "midi/threadtimer/ThreadTimerPlatform.h"

namespace updater::midi::alsa {
namespace {

class AlsaSystemMidi final : public SystemMidi {
  public:
    explicit AlsaSystemMidi(const SystemMidiOptions& options) : midi_(options.clientName) {}
    MidiBackend& Midi() override { return midi_; }
    TimerPlatform& Timers() override { return timers_; }
    bool Prepare(const std::string& clientName) override {
        midi_.SetClientName(clientName);
        return midi_.SequencerAvailable();
    }
    std::string MissingServiceText() const override {
        return "This computer has no ALSA sequencer (/dev/snd/seq): load the snd-seq kernel "
               "module (for example \"sudo modprobe snd-seq\") and try again.";
    }
    // The System Announce port tells of every change.
    void NotifyDeviceChange() override {}

  private:
    // Members are destroyed in reverse order, so the timers go before the MIDI platform.
    AlsaMidiPlatform midi_;
    ThreadTimerPlatform timers_;
};

}  // namespace

std::unique_ptr<SystemMidi> MakeAlsaSystemMidi(const SystemMidiOptions& options) {
    return std::make_unique<AlsaSystemMidi>(options);
}

}  // namespace updater::midi::alsa
