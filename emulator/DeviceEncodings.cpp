/*
 * Turns numbers and raw bytes into 7-bit bytes and back, and computes the checksum that guards a
 * block. The functions keep no state: the appending ones extend the caller's buffer, while
 * unpacking replaces its content. PackedSizeOf must agree with what AppendSevenInEight emits,
 * because the device model uses it to find where the packed data ends and the CRC begins.
 */
#include "emulator/DeviceEncodings.h"

namespace updater::emulator {

std::uint32_t JoinSeptetsLowFirst(std::span<const std::uint8_t> septets) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < septets.size() && i < 5; ++i) {
        // The fifth septet lands at bit 28, where only four bits are left. Example: 00 00 1A 00 00
        // gives 0x1A << 14 = 0x68000.
        const std::uint32_t mask = i == 4 ? 0x0F : 0x7F;
        value |= (septets[i] & mask) << (7 * i);
    }
    return value;
}

void AppendSeptets(Bytes& out, std::uint32_t value, std::size_t count) {
    for (std::size_t i = 0; i < count && i < 5; ++i) {
        out.push_back(static_cast<std::uint8_t>((value >> (7 * i)) & 0x7F));
    }
}

std::size_t PackedSizeOf(std::size_t n) {
    const std::size_t rest = n % 7;
    // Ten bytes take 8 + (3 + 1) = 12.
    return 8 * (n / 7) + (rest == 0 ? 0 : rest + 1);
}

void AppendSevenInEight(Bytes& out, std::span<const std::uint8_t> data) {
    for (std::size_t group = 0; group < data.size(); group += 7) {
        const std::size_t k = data.size() - group < 7 ? data.size() - group : 7;
        std::uint8_t header = 0;
        for (std::size_t i = 0; i < k; ++i) {
            if (data[group + i] & 0x80) {
                // For 80 01 FF the header is 0x40 | 0x10 = 0x50, followed by 00 01 7F.
                header |= static_cast<std::uint8_t>(1u << (6 - i));
            }
        }
        out.push_back(header);
        for (std::size_t i = 0; i < k; ++i) {
            out.push_back(data[group + i] & 0x7F);
        }
    }
}

void UnpackSevenInEight(std::span<const std::uint8_t> packed, Bytes& data) {
    data.clear();
    for (std::size_t group = 0; group < packed.size(); group += 8) {
        const std::size_t r = packed.size() - group < 8 ? packed.size() - group : 8;
        const std::uint8_t header = packed[group];
        // r counts the header too, so a group of r bytes yields r - 1 data bytes.
        for (std::size_t i = 0; i + 1 < r; ++i) {
            const bool top = (header >> (6 - i)) & 1u;
            data.push_back(
                static_cast<std::uint8_t>((packed[group + 1 + i] & 0x7F) | (top ? 0x80 : 0x00)));
        }
    }
}

std::uint32_t BitwiseBlockCrc(std::span<const std::uint8_t> data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return crc;
}

}  // namespace updater::emulator
