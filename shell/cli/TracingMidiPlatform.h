// A MIDI platform that passes everything on to another and writes each SysEx
// message of the two directions into a trace: what the host hands over to be
// sent, and what arrives in the input buffers (joined again when a long
// message came in several).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "midi/MidiPlatform.h"
#include "shell/cli/SysExTrace.h"

namespace updater::shell::cli {

class TracingMidiPlatform final : public midi::MidiPlatform {
  public:
    TracingMidiPlatform(midi::MidiPlatform& inner, SysExTrace& trace);
    ~TracingMidiPlatform() override;

    int SubscribeDeviceChange(DeviceChangeHandler handler) override;
    void UnsubscribeDeviceChange(int subscription) override;

    int InputDeviceCount() override;
    bool InputDeviceName(int index, midi::PlatformDeviceName& name) override;
    bool OpenInput(int index, midi::MidiInCallback callback, std::uintptr_t instance,
                   midi::MidiInHandle& handle) override;
    bool CloseInput(midi::MidiInHandle handle) override;
    bool StartInput(midi::MidiInHandle handle) override;
    bool StopInput(midi::MidiInHandle handle) override;
    bool ResetInput(midi::MidiInHandle handle) override;
    bool PrepareInputBuffer(midi::MidiInHandle handle, midi::MidiHeader& header) override;
    bool AddInputBuffer(midi::MidiInHandle handle, midi::MidiHeader& header) override;
    bool UnprepareInputBuffer(midi::MidiInHandle handle, midi::MidiHeader& header) override;

    int OutputDeviceCount() override;
    bool OutputDeviceName(int index, midi::PlatformDeviceName& name) override;
    bool OpenOutput(int index, midi::MidiOutHandle& handle) override;
    bool CloseOutput(midi::MidiOutHandle handle) override;
    bool ResetOutput(midi::MidiOutHandle handle) override;
    bool PrepareOutputBuffer(midi::MidiOutHandle handle, midi::MidiHeader& header) override;
    bool SendLongMessage(midi::MidiOutHandle handle, midi::MidiHeader& header) override;
    bool UnprepareOutputBuffer(midi::MidiOutHandle handle, midi::MidiHeader& header) override;

  private:
    // One opened input: the port's own callback, and the part of a message
    // received so far. Used on that input's callback thread only.
    struct InputTap {
        TracingMidiPlatform* owner = nullptr;
        midi::MidiInCallback callback = nullptr;
        std::uintptr_t instance = 0;
        std::vector<std::uint8_t> partial;
    };
    static void TapCallback(midi::MidiInHandle handle, midi::MidiInEvent event,
                            std::uintptr_t instance, std::uintptr_t param1, std::uintptr_t param2);
    void Collect(InputTap& tap, const std::uint8_t* bytes, std::size_t length);

    midi::MidiPlatform& inner_;
    SysExTrace& trace_;
    std::mutex tapsMutex_;
    // Kept for the platform's life: a late callback never meets a freed tap.
    std::vector<std::unique_ptr<InputTap>> taps_;
};

}  // namespace updater::shell::cli
