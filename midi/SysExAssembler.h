// Turns MIDI input bytes, however the platform splits them, into whole SysEx
// messages for an input's sink. Real-time bytes may sit inside a message and
// are skipped; any other status byte ends a message it interrupts, which is
// then dropped whole, as is one longer than the limit. Short messages are
// not kept. One per open input, used on that input's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "midi/MidiBackend.h"

namespace updater::midi {

class SysExAssembler {
  public:
    explicit SysExAssembler(InputSink& sink, std::size_t longest = kLongestMessage);

    void Feed(std::span<const std::uint8_t> bytes);
    // The stream broke off (a close, a platform error): a message half
    // received is dropped. Whether there was one.
    bool Cut();

  private:
    enum class State { idle, joining, discarding };

    void Drop();

    InputSink& sink;
    const std::size_t longest;
    State state = State::idle;
    std::vector<std::uint8_t> message;  // capacity `longest`, taken once
};

}  // namespace updater::midi
