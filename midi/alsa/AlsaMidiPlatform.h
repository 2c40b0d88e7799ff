// The MIDI backend on ALSA: the device lists are the system's sequencer
// ports (named as PortNaming says), and the System Announce port drives the
// device-change notification. A sound card's port (a USB-MIDI device) is
// opened through the kernel's raw MIDI substream it stands for, held by this
// program alone and paced by the kernel's own flow control. Any other port
// (a program's, such as the device emulator) stays on the sequencer: an
// input subscribes our client's port to it and hands its SysEx events to the
// input's SysExAssembler, an output sends a message in small paced events.
// The timer is not here: the standard-thread timer serves every backend.
//
// The platform outlives every connection it opened.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "midi/MidiBackend.h"
#include "midi/alsa/AnnounceWatcher.h"
#include "midi/alsa/InputDelivery.h"
#include "midi/alsa/PortNaming.h"
#include "midi/alsa/SendTurns.h"
#include "midi/alsa/SequencerClient.h"
#include "midi/alsa/SequencerReader.h"

namespace updater::midi::alsa {

class AlsaMidiPlatform final : public MidiBackend, private SequencerEventSink {
  public:
    // The client opens on first use under `clientName` (the instance title).
    explicit AlsaMidiPlatform(std::string clientName);
    ~AlsaMidiPlatform() override;
    AlsaMidiPlatform(const AlsaMidiPlatform&) = delete;
    AlsaMidiPlatform& operator=(const AlsaMidiPlatform&) = delete;

    // Names the client; renames it when it is open already.
    void SetClientName(const std::string& name);
    // Opens the client unless it is open; false when the system has no
    // sequencer. Every later use tries again, so a sequencer loaded
    // meanwhile is found by the next scan.
    bool SequencerAvailable();
    // Input the kernel reported lost, over all inputs, sequencer and raw.
    unsigned InputOverruns() const { return overruns.load(); }

    // Each call reads the ports again; an open takes its index in the list
    // read last.
    std::vector<std::string> InputNames() override;
    std::vector<std::string> OutputNames() override;
    int SubscribeDeviceChange(DeviceChangeHandler handler) override;
    void UnsubscribeDeviceChange(int subscription) override;

    // Null also when this process has the port open already: one opener at
    // a time. An input's connection is not to be destroyed from its sink.
    using MidiBackend::OpenInput;
    using MidiBackend::OpenOutput;
    std::unique_ptr<InputConnection> OpenInput(int index, InputSink& sink,
                                               OpenRefusal& why) override;
    std::unique_ptr<OutputConnection> OpenOutput(int index, OpenRefusal& why) override;

  private:
    class Input;
    class Output;
    struct ListedInput {
        SeqAddress source;
        std::shared_ptr<InputDelivery> delivery;
    };

    bool OpenClientLocked();
    std::vector<std::string> Names(PortDirection direction);
    const std::vector<ListedPort>& ListLocked(PortDirection direction, bool reread);
    std::optional<ListedPort> ResolveLocked(PortDirection direction, int index);
    std::unique_ptr<InputConnection> OpenSequencerInputLocked(SeqAddress source, InputSink& sink,
                                                              OpenRefusal& why);
    std::unique_ptr<OutputConnection> OpenSequencerOutputLocked(SeqAddress destination,
                                                                OpenRefusal& why);
    void CloseInput(SeqAddress source);
    void CloseOutput(SeqAddress destination);

    // Input thread.
    void OnEvent(const snd_seq_event_t& event) override;
    void OnOverrun() override;
    std::optional<std::chrono::milliseconds> OnWake() override;

    // Never held while a sink or a device-change handler runs.
    std::mutex mutex;
    SendTurns sendTurns;
    std::string clientName;
    SequencerClient client;
    std::vector<ListedPort> inputList;
    std::vector<ListedPort> outputList;
    bool inputListRead = false;
    bool outputListRead = false;
    std::vector<ListedInput> inputs;
    std::vector<SeqAddress> outputs;
    std::atomic<unsigned> overruns{0};
    AnnounceWatcher watcher;
    SequencerReader reader;  // last: stops before what it uses goes
};

}  // namespace updater::midi::alsa
