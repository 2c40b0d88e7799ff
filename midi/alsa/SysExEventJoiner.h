// Puts the SysEx events of one source into the buffers the host added, as
// the input port expects from the platform: a message fills the oldest
// buffer until its F7 and is handed over then; a message longer than a
// buffer is handed over in buffer-sized pieces, which the port joins again.
//
// What cannot arrive whole is never handed on as if it were whole: after an
// overrun the kernel reports, or with no buffer left to fill, the part not
// yet handed over is forgotten and the rest of the message is ignored up to
// its F7. Pieces already handed over stay with the port, which drops them
// when the next message begins. Used on the input thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "midi/InputBufferQueue.h"

namespace updater::midi::alsa {

class SysExEventJoiner {
  public:
    // Called with each buffer taken out, done, for the port's callback; the
    // callback may add the buffer again before it returns.
    using HandOver = std::function<void(MidiHeader& header)>;

    // One SysEx event's bytes, in arrival order.
    void AddEvent(std::span<const std::uint8_t> bytes, InputBufferQueue& buffers,
                  const HandOver& handOver);
    // The kernel lost input of this source: the message under way is cut.
    void Overrun(InputBufferQueue& buffers);
    // A reset took the buffers back: nothing is under way any more.
    void Forget() { state = State::idle; }

    unsigned Overruns() const { return overruns; }
    // Messages lost: cut by an overrun, by a new message, or with no buffer.
    unsigned Dropped() const { return dropped; }

  private:
    enum class State { idle, joining, skipping };

    void Cut(InputBufferQueue& buffers);

    State state = State::idle;
    unsigned overruns = 0;
    unsigned dropped = 0;
};

}  // namespace updater::midi::alsa
