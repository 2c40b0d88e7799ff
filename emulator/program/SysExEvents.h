// How a SysEx message travels as sequencer events: in pieces of at most
// 256 bytes, the first beginning with F0 and the last ending with F7. A
// USB-MIDI port silently cuts one event of more than a page, and a peer's
// input pool may not hold a large one. (Joining them again is SysExStream's.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace updater::emulator {

inline constexpr std::size_t maxSysExEventBytes = 256;

// The message cut into consecutive pieces of at most `maxBytes` (not 0);
// none for an empty message.
std::vector<std::span<const std::uint8_t>> CutIntoEvents(std::span<const std::uint8_t> message,
                                                         std::size_t maxBytes = maxSysExEventBytes);

}  // namespace updater::emulator
