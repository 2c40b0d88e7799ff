// An input through a sound card's raw MIDI substream, held by this program
// alone while open. A thread of its own waits on the substream with poll and
// hands the bytes to the input's SysExAssembler. Input the kernel had to
// drop leaves a gap behind everything it still holds, so the message under
// way and all the kernel held are dropped: no message is joined across a gap.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "midi/MidiBackend.h"
#include "midi/SysExAssembler.h"
#include "midi/alsa/AbortableWait.h"
#include "midi/alsa/RawSubstream.h"

namespace updater::midi::alsa {

class RawMidiInput final : public InputConnection {
  public:
    // Null when the substream cannot be opened or its thread not started;
    // inUse when another program, or the sequencer for another program, has
    // it. Input the kernel reports lost is counted in `overruns`, which
    // outlives the input. Not to be destroyed from the sink.
    static std::unique_ptr<RawMidiInput> Open(const RawSubstream& substream, InputSink& sink,
                                              std::atomic<unsigned>& overruns, OpenRefusal& why);
    ~RawMidiInput() override;
    RawMidiInput(const RawMidiInput&) = delete;
    RawMidiInput& operator=(const RawMidiInput&) = delete;

  private:
    RawMidiInput(snd_rawmidi_t* handle, InputSink& sink, std::atomic<unsigned>& overruns)
        : handle(handle), sink(sink), assembler(sink), overruns(overruns) {}
    // `started` is set once the first read has started the kernel's input.
    void Run(std::promise<void>& started);
    // When the kernel dropped input since it was last asked: how many bytes
    // it held as it said so. None when it dropped nothing.
    std::optional<std::size_t> HeldAtLostInput();
    // Drops the message under way (one message counts as lost even when none
    // was) and reads away the `held` bytes that lie before the gap.
    void DropAcrossGap(std::size_t held, std::span<std::uint8_t> scratch);

    snd_rawmidi_t* const handle;
    InputSink& sink;           // the thread's, through the assembler, until it has ended
    SysExAssembler assembler;  // the thread's until it has ended
    AbortableWait stop;
    std::atomic<unsigned>& overruns;
    std::thread thread;
};

}  // namespace updater::midi::alsa
