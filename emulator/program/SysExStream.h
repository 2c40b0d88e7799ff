// Cuts a stream of MIDI bytes (a raw MIDI device's reads, or the data of
// sequencer SysEx events one after the other) into whole SysEx messages,
// F0 to F7. Real-time bytes (F8-FF) inside a message are left out, as MIDI
// allows them there. Anything else that interrupts a message (a new F0, any
// other status byte) drops it, as does growing past the longest message
// allowed: a message is passed on whole or not at all. Bytes outside a
// message are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace updater::emulator {

// The longest message a host sends the device: a WriteBlock of the most data.
std::size_t LongestHostMessage();

class SysExStream {
  public:
    explicit SysExStream(std::size_t longest) : longest_(longest) {}

    // Adds bytes; returns the messages they complete, in order.
    std::vector<std::vector<std::uint8_t>> Add(std::span<const std::uint8_t> bytes);

    // Forgets a message half received (its bytes were lost on the way).
    void Reset();

    // Messages dropped so far: interrupted or too long.
    std::size_t Dropped() const { return dropped_; }

  private:
    enum class State { outside, inside, skipping };  // skipping: a message too long

    const std::size_t longest_;
    State state_ = State::outside;
    std::vector<std::uint8_t> message_;
    std::size_t dropped_ = 0;
};

}  // namespace updater::emulator
