/*
 * Provides MIDI through the ALSA sequencer and timing through a thread-based timer, both held by
 * one object that must outlive the references it hands out.
 */
#include "midi/alsa/AlsaMidiPlatform.h"
#include "midi/threadtimer/ThreadTimerPlatform.h"
#include "shell/InstanceTitle.h"
#include "shell/NoSequencerText.h"
#include "shell/cli/SystemMidi.h"

namespace updater::shell::cli {

namespace {

// The ALSA sequencer, with a client named after the instance title.
class AlsaSystemMidi final : public SystemMidi {
  public:
    // The instance number is not known yet, so the client starts with the title of instance 1;
    // Prepare renames it before checking that the sequencer is there.
    AlsaSystemMidi() : midi_(InstanceTitle(1)) {}
    midi::MidiBackend& Midi() override { return midi_; }
    midi::TimerPlatform& Timers() override { return timers_; }
    bool Prepare(int instanceNumber, std::ostream& errors) override {
        midi_.SetClientName(InstanceTitle(instanceNumber));
        if (midi_.SequencerAvailable()) {
            return true;
        }
        errors << "kivu-updater-cli: " << noSequencerText << '\n';
        return false;
    }

  private:
    midi::alsa::AlsaMidiPlatform midi_;
    midi::ThreadTimerPlatform timers_;
};

}  // namespace

std::unique_ptr<SystemMidi> MakeSystemMidi() { return std::make_unique<AlsaSystemMidi>(); }

}  // namespace updater::shell::cli
