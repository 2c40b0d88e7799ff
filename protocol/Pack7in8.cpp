/*
 * Packs data bytes into 7-bit groups and unpacks them again. Both directions walk input and output
 * group by group and return how far the output pointer moved, so the length comes from what was
 * written.
 */
#include "protocol/Pack7in8.h"

namespace updater {
namespace {

// One group of k (1 to 7) bytes: header first, bit (6 - i) holding bit 7 of byte i.
std::size_t PackGroup(std::uint8_t* out, const std::uint8_t* in, std::size_t k) {
    std::uint8_t header = 0;
    for (std::size_t i = 0; i < k; ++i) {
        // With in[0] = 0x81 and the other bytes below 0x80, the header is 0x40 and the first data
        // byte 0x01.
        header |= static_cast<std::uint8_t>((in[i] >> 7) << (6 - i));
        out[1 + i] = in[i] & 0x7F;
    }
    out[0] = header;
    return k + 1;
}

}  // namespace

std::size_t Pack7in8(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
    std::uint8_t* const start = out;
    const std::size_t fullGroups = n / 7;
    // Full groups unrolled: the hot path of every WriteBlock.
    for (std::size_t g = 0; g < fullGroups; ++g, in += 7, out += 8) {
        // Each top bit shifts to the place PackGroup gives it, byte 0 to bit 6 and byte 6 to bit
        // 0. Bit 7 stays clear, so the header is itself a valid SysEx data byte.
        out[0] = static_cast<std::uint8_t>(((in[0] & 0x80) >> 1) | ((in[1] & 0x80) >> 2) |
                                           ((in[2] & 0x80) >> 3) | ((in[3] & 0x80) >> 4) |
                                           ((in[4] & 0x80) >> 5) | ((in[5] & 0x80) >> 6) |
                                           ((in[6] & 0x80) >> 7));
        for (std::size_t i = 0; i < 7; ++i) out[1 + i] = in[i] & 0x7F;
    }
    // Skipped when n is a multiple of seven, zero included, so that no empty header is added. Ten
    // bytes give 8 + 4 = 12.
    if (n % 7 != 0) out += PackGroup(out, in, n % 7);
    return static_cast<std::size_t>(out - start);
}

std::size_t Unpack7in8(std::uint8_t* out, const std::uint8_t* in, std::size_t p) {
    std::uint8_t* const start = out;
    for (std::size_t pos = 0; pos < p; pos += 8) {
        // The last group may be short: p = 12 leaves r = 4 on the second pass, a header and three
        // data bytes.
        const std::size_t r = (p - pos < 8) ? p - pos : 8;
        const std::uint8_t header = in[pos];
        for (std::size_t i = 0; i + 1 < r; ++i) {
            const std::uint8_t top = static_cast<std::uint8_t>(((header >> (6 - i)) & 1u) << 7);
            *out++ = static_cast<std::uint8_t>((in[pos + 1 + i] & 0x7F) | top);
        }
    }
    return static_cast<std::size_t>(out - start);
}

}  // namespace updater
