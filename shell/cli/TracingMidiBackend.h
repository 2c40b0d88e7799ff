// A MIDI backend that passes everything on to another and writes each SysEx
// message of the two directions into a trace: what the host hands over to be
// sent, as its send ended (marked when it did not leave), and each complete
// message that the input delivers.
#pragma once

#include "midi/MidiBackend.h"
#include "shell/cli/SysExTrace.h"

namespace updater::shell::cli {

class TracingMidiBackend final : public midi::MidiBackend {
  public:
    // With `deviceColumn`, each line names its port (several devices at once).
    TracingMidiBackend(midi::MidiBackend& inner, SysExTrace& trace, bool deviceColumn = false);

    std::vector<std::string> InputNames() override { return inner_.InputNames(); }
    std::vector<std::string> OutputNames() override { return inner_.OutputNames(); }
    int SubscribeDeviceChange(DeviceChangeHandler handler) override;
    void UnsubscribeDeviceChange(int subscription) override;
    using midi::MidiBackend::OpenInput;
    using midi::MidiBackend::OpenOutput;
    std::unique_ptr<midi::InputConnection> OpenInput(int index, midi::InputSink& sink,
                                                     midi::OpenRefusal& why) override;
    std::unique_ptr<midi::OutputConnection> OpenOutput(int index,
                                                       midi::OpenRefusal& why) override;

  private:
    midi::MidiBackend& inner_;
    SysExTrace& trace_;
    const bool deviceColumn_;
};

}  // namespace updater::shell::cli
