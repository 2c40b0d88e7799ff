// 8-bit data inside 7-bit SysEx: each group of up to seven bytes is sent as a
// header byte holding their top bits, then the seven low-bit bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace updater {

// Packed length of n data bytes: n plus one header per started group of seven.
constexpr std::size_t PackedLength(std::size_t n) {
    return n + (n + 6) / 7;
}

// Packed bytes of `packed` bytes unpack to this many data bytes.
constexpr std::size_t UnpackedLength(std::size_t packed) {
    return packed - (packed + 7) / 8;
}

// Packs n bytes of `in` into `out`; returns PackedLength(n).
std::size_t Pack7in8(std::uint8_t* out, const std::uint8_t* in, std::size_t n);

// Unpacks p packed bytes of `in` into `out`; returns UnpackedLength(p). A last
// group that holds only its header yields nothing.
std::size_t Unpack7in8(std::uint8_t* out, const std::uint8_t* in, std::size_t p);

}  // namespace updater
