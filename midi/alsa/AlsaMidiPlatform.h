// The platform MIDI services on the ALSA sequencer: the device lists are the
// system's sequencer ports (named as PortNaming says), opening a device
// subscribes our client's port to it, SysEx goes out in small events and
// comes in joined into the host's buffers, and the System Announce port
// drives the device-change notification. The timer is not here: the
// standard-thread timer serves every backend.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midi/InputBufferQueue.h"
#include "midi/MidiPlatform.h"
#include "midi/alsa/AnnounceWatcher.h"
#include "midi/alsa/PortNaming.h"
#include "midi/alsa/SequencerClient.h"
#include "midi/alsa/SequencerReader.h"
#include "midi/alsa/SysExEventJoiner.h"

namespace updater::midi::alsa {

class AlsaMidiPlatform final : public MidiPlatform, private SequencerEventSink {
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
    // Input the kernel reported lost, over all inputs.
    unsigned InputOverruns() const { return overruns.load(); }

    int SubscribeDeviceChange(DeviceChangeHandler handler) override;
    void UnsubscribeDeviceChange(int subscription) override;

    int InputDeviceCount() override;
    bool InputDeviceName(int index, PlatformDeviceName& name) override;
    bool OpenInput(int index, MidiInCallback callback, std::uintptr_t instance,
                   MidiInHandle& handle) override;
    bool CloseInput(MidiInHandle handle) override;
    bool StartInput(MidiInHandle handle) override;
    bool StopInput(MidiInHandle handle) override;
    bool ResetInput(MidiInHandle handle) override;
    bool PrepareInputBuffer(MidiInHandle handle, MidiHeader& header) override;
    bool AddInputBuffer(MidiInHandle handle, MidiHeader& header) override;
    bool UnprepareInputBuffer(MidiInHandle handle, MidiHeader& header) override;

    int OutputDeviceCount() override;
    bool OutputDeviceName(int index, PlatformDeviceName& name) override;
    bool OpenOutput(int index, MidiOutHandle& handle) override;
    bool CloseOutput(MidiOutHandle handle) override;
    bool ResetOutput(MidiOutHandle handle) override;
    bool PrepareOutputBuffer(MidiOutHandle handle, MidiHeader& header) override;
    bool SendLongMessage(MidiOutHandle handle, MidiHeader& header) override;
    bool UnprepareOutputBuffer(MidiOutHandle handle, MidiHeader& header) override;

  private:
    struct InputConnection {
        SeqAddress source;
        MidiInCallback callback = nullptr;
        std::uintptr_t instance = 0;
        bool started = false;
        InputBufferQueue buffers;
        SysExEventJoiner joiner;
    };
    struct OutputConnection {
        SeqAddress destination;
    };

    bool OpenClientLocked();
    const std::vector<ListedPort>& ListLocked(PortDirection direction, bool reread);
    std::optional<SeqAddress> ResolveLocked(PortDirection direction, int index);
    InputConnection* FindInputLocked(MidiInHandle handle);
    bool SendPieces(SeqAddress destination, const MidiHeader& header);

    // Input thread.
    void OnEvent(const snd_seq_event_t& event) override;
    void OnOverrun() override;
    std::optional<std::chrono::milliseconds> OnWake() override;

    // Recursive: a port's input callback adds its buffer again from within
    // the hand-over, on the input thread that holds the lock.
    mutable std::recursive_mutex mutex;
    // alsa-lib's output buffer is one per client: one send at a time.
    std::mutex sendMutex;
    std::string clientName;
    SequencerClient client;
    std::vector<ListedPort> inputList;
    std::vector<ListedPort> outputList;
    bool inputListRead = false;
    bool outputListRead = false;
    std::map<std::uintptr_t, InputConnection> inputs;
    std::map<std::uintptr_t, OutputConnection> outputs;
    std::uintptr_t nextConnection = 1;
    std::atomic<unsigned> overruns{0};
    AnnounceWatcher watcher;
    SequencerReader reader;  // last: stops before what it uses goes
};

}  // namespace updater::midi::alsa
