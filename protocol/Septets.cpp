/*
 * Splits numbers into 7-bit groups and joins them again, so that the bytes sent keep their top bit
 * clear.
 */
#include "protocol/Septets.h"

namespace updater {

void PutSeptets(std::uint8_t* out, std::uint32_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // 200 in two septets becomes 0x48, 0x01; bits beyond the last septet are dropped.
        out[i] = static_cast<std::uint8_t>((value >> (7 * i)) & 0x7Fu);
    }
}

std::uint32_t JoinSeptets(const std::uint8_t* septets) {
    return (septets[0] & 0x7Fu) | (static_cast<std::uint32_t>(septets[1] & 0x7Fu) << 7) |
           (static_cast<std::uint32_t>(septets[2] & 0x7Fu) << 14) |
           (static_cast<std::uint32_t>(septets[3] & 0x7Fu) << 21) |
           (static_cast<std::uint32_t>(septets[4] & 0x0Fu) << 28);
}

}  // namespace updater
