// USB-MIDI 1.0 bulk data: 4-byte event packets, a cable number and a code
// index in the first byte, then up to three MIDI bytes. The device end turns
// the host's packets into bytes and its own bytes into packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vmtest {

inline constexpr std::size_t kUsbMidiPacketBytes = 4;

struct DecodedPackets {
    std::vector<std::uint8_t> bytes;  // the MIDI bytes of cable 0, in order
    std::size_t otherCable = 0;       // packets for a cable this device does not have
    std::size_t reserved = 0;         // packets with a reserved code index (0, 1), e.g. padding
    std::size_t trailing = 0;         // bytes after the last whole packet
};

// Appends the MIDI bytes the packets in `data` carry.
void DecodePackets(std::span<const std::uint8_t> data, DecodedPackets& out);

// Cuts a byte stream into packets for cable 0. SysEx goes as three-byte
// start/continue packets and an end packet of one to three bytes; anything
// else goes one byte a packet (code index 0xF), which every host takes.
class PacketEncoder {
  public:
    // Appends the packets that `bytes` complete; SysEx bytes short of a
    // packet wait for the next call.
    void Encode(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
    // Forgets a message under way (the device went away).
    void Reset();

  private:
    void Emit(std::uint8_t codeIndex, std::vector<std::uint8_t>& out);
    void FlushAsSingles(std::vector<std::uint8_t>& out);

    bool inSysEx_ = false;
    std::uint8_t pending_[3] = {};
    std::size_t pendingCount_ = 0;
};

}  // namespace vmtest
