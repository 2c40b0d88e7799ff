// An output through a sound card's raw MIDI substream, held by this program
// alone while open. The kernel's buffer takes the longest message whole and
// wakes the writer only once it is all but empty again, so a send writes the
// message, waits until the kernel has passed it on and its buffer is empty,
// and then lets the driver finish its transfers: the device's own pace sets
// the speed. Every wait ends at the send's abort or deadline; a send given up
// on drops what the kernel still holds, never waits for a stalled device.
#pragma once

#include <alsa/asoundlib.h>

#include <memory>

#include "midi/MidiBackend.h"
#include "midi/alsa/AbortableWait.h"
#include "midi/alsa/RawSubstream.h"
#include "midi/alsa/SendTurns.h"

namespace updater::midi::alsa {

class RawMidiOutput final : public OutputConnection {
  public:
    // Null when the substream cannot be opened; inUse when another program,
    // or the sequencer for another program, has it.
    static std::unique_ptr<RawMidiOutput> Open(const RawSubstream& substream, OpenRefusal& why);
    ~RawMidiOutput() override;
    RawMidiOutput(const RawMidiOutput&) = delete;
    RawMidiOutput& operator=(const RawMidiOutput&) = delete;

    SendResult Send(std::span<const std::uint8_t> message, SendClock::time_point deadline) override;
    void Abort() override { wait.Abort(); }

  private:
    explicit RawMidiOutput(snd_rawmidi_t* handle) : handle(handle) {}
    // Until at most one byte is left in the kernel's buffer: its writers
    // wake only then.
    WaitResult WaitUntilPassedOn(SendClock::time_point deadline);
    // Until the kernel's buffer holds nothing; no wake-up tells that.
    WaitResult WaitUntilEmpty(SendClock::time_point deadline);
    SendResult GiveUp(WaitResult why);

    snd_rawmidi_t* const handle;
    std::size_t bufferBytes = 0;  // as the kernel took it
    AbortableWait wait;
    SendTurns turns;
};

}  // namespace updater::midi::alsa
