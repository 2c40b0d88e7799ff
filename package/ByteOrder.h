// Fixed-width integers as the package container stores them: little-endian,
// except the section checksum, which is big-endian.
#pragma once

#include <cstdint>

namespace updater {

// Converts between 32-bit integers and four bytes by shifting, so results do not depend on the
// machine's byte order and the pointer needs no alignment.
constexpr std::uint32_t ReadLe32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

constexpr std::uint32_t ReadBe32(const std::uint8_t* bytes) {
    // Widened before shifting: as an int, 0x80 << 24 would reach the sign bit.
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

constexpr void WriteLe32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr void WriteBe32(std::uint8_t* bytes, std::uint32_t value) {
    // For 0x12345678, i = 0 shifts by 24 and stores 0x12 first.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
}

}  // namespace updater
