// Numbers travel inside SysEx as 7-bit groups ("septets"), least significant first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace updater {

// Writes `count` septets of `value` (1 to 5) to `out`. The fifth septet holds
// bits 28-31.
void PutSeptets(std::uint8_t* out, std::uint32_t value, std::size_t count);

// Joins five septets, least significant first; the fifth contributes only its
// low four bits, so the result always fits 32 bits.
std::uint32_t JoinSeptets(const std::uint8_t* septets);

// Joins two septets, least significant first (numbers below 16384).
inline std::uint32_t JoinTwoSeptets(const std::uint8_t* septets) {
    return (septets[0] & 0x7Fu) | (static_cast<std::uint32_t>(septets[1] & 0x7Fu) << 7);
}

}  // namespace updater
