// The MIDI backend of the web page: Web MIDI, reached through the page's
// MIDIAccess (Module.kivuMidi.access, set by the page before the start).
//
// Web MIDI hands each message over whole, on the page's one thread, and its
// send returns once the browser has taken the message: there is no word of
// when it has left, so that is what `sent` means here. Device changes are the
// access's statechange events whose port came or went (not the ones about
// our own opens and closes).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiBackend.h"

namespace updater::midi::webmidi {

class WebMidiBackend final : public MidiBackend {
  public:
    WebMidiBackend();
    ~WebMidiBackend() override;
    WebMidiBackend(const WebMidiBackend&) = delete;
    WebMidiBackend& operator=(const WebMidiBackend&) = delete;

    std::vector<std::string> InputNames() override;
    std::vector<std::string> OutputNames() override;
    int SubscribeDeviceChange(DeviceChangeHandler handler) override;
    void UnsubscribeDeviceChange(int subscription) override;

    using MidiBackend::OpenInput;
    using MidiBackend::OpenOutput;
    std::unique_ptr<InputConnection> OpenInput(int index, InputSink& sink,
                                               OpenRefusal& why) override;
    std::unique_ptr<OutputConnection> OpenOutput(int index, OpenRefusal& why) override;

    // From the page's event handlers.
    void OnDevicesChanged();
    void OnInput(int input, const std::uint8_t* bytes, std::size_t length);

  private:
    class Input;
    class Output;
    struct Listed {
        std::vector<std::string> ids;    // the browser's port ids, in list order
        std::vector<std::string> names;  // as the list shows them
    };
    Listed List(bool outputs);

    Listed inputs_;
    Listed outputs_;
    std::map<int, DeviceChangeHandler> handlers_;
    int nextSubscription_ = 1;
    std::map<int, Input*> openInputs_;  // by the handle the page's listener calls with
    int nextInput_ = 1;
    std::vector<std::string> openPortIds_;  // one opener per port
};

}  // namespace updater::midi::webmidi
