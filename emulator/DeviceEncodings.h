// The device's own reading and writing of numbers and data inside 7-bit
// SysEx bytes: septets, 7-in-8 packing and the block CRC. Deliberately plain
// (bit by bit, byte by byte) and independent of the host's encoders, so that
// both sides agreeing on the wire means both follow the layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace updater::emulator {

using Bytes = std::vector<std::uint8_t>;

// Joins 1 to 5 septets, least significant first. The fifth carries bits
// 28-31 only: its upper three bits are ignored.
std::uint32_t JoinSeptetsLowFirst(std::span<const std::uint8_t> septets);

// Appends `count` (1 to 5) septets of `value`, least significant first.
void AppendSeptets(Bytes& out, std::uint32_t value, std::size_t count);

// Packed size of n data bytes: eight for every full group of seven, and one
// header more than the bytes of a last, shorter group.
std::size_t PackedSizeOf(std::size_t n);

// Appends the data packed seven to eight: per group of up to seven bytes a
// header holding their top bits (bit 6 for the first byte), then their low
// seven bits.
void AppendSevenInEight(Bytes& out, std::span<const std::uint8_t> data);

// Replaces `data` with the bytes that `packed` unpacks to; a last group that
// holds only its header yields nothing.
void UnpackSevenInEight(std::span<const std::uint8_t> packed, Bytes& data);

// Reflected CRC-32 (polynomial 0xEDB88320), register preset to all ones, no
// final complement; computed one bit at a time.
std::uint32_t BitwiseBlockCrc(std::span<const std::uint8_t> data);

}  // namespace updater::emulator
