/*
 * Keeps the chip's contents in one byte vector and applies the NOR rules to it. Erase, Program,
 * Read and Preset first test the range against the current size and touch no byte when the test
 * fails. The vector's length stays a whole number of sectors, and Erase relies on this when it
 * rounds a range outward to sector borders.
 */
#include "emulator/FlashMemory.h"

#include <algorithm>

namespace updater::emulator {

FlashMemory::FlashMemory() : cells_(size, 0xFF) {}

void FlashMemory::Resize(std::size_t bytes) {
    // Rounds down to whole sectors: 10000 bytes become 8192.
    cells_.resize(bytes / sectorSize * sectorSize, 0xFF);
}

bool FlashMemory::InRange(std::uint32_t address, std::size_t length) const {
    // 64-bit sum: address + length must not wrap.
    return static_cast<std::uint64_t>(address) + length <= cells_.size();
}

std::size_t FlashMemory::SectorsTouched(std::uint32_t address, std::uint32_t length) {
    // Without this, length - 1 below would wrap around for address 0.
    if (length == 0) {
        return 0;
    }
    const std::uint64_t first = address / sectorSize;
    // Counts up to the last byte touched, not the one after it: address 0 with length 4096 is 1
    // sector, address 4095 with length 2 is 2.
    const std::uint64_t last = (static_cast<std::uint64_t>(address) + length - 1) / sectorSize;
    return static_cast<std::size_t>(last - first + 1);
}

FlashResult FlashMemory::Erase(std::uint32_t address, std::uint32_t length) {
    if (!InRange(address, length)) {
        return FlashResult::outOfRange;
    }
    if (length == 0) {
        return FlashResult::ok;
    }
    const std::size_t begin = address / sectorSize * sectorSize;
    // Cannot pass the end of the vector: the last byte in range lies in a whole sector.
    const std::size_t end = begin + SectorsTouched(address, length) * sectorSize;
    std::fill(cells_.begin() + begin, cells_.begin() + end, 0xFF);
    return FlashResult::ok;
}

FlashResult FlashMemory::Program(std::uint32_t address, std::span<const std::uint8_t> data) {
    if (!InRange(address, data.size())) {
        return FlashResult::outOfRange;
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        cells_[address + i] &= data[i];
    }
    return FlashResult::ok;
}

std::optional<std::vector<std::uint8_t>> FlashMemory::Read(std::uint32_t address,
                                                           std::size_t length) const {
    if (!InRange(address, length)) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(cells_.begin() + address, cells_.begin() + address + length);
}

void FlashMemory::Fill(std::uint8_t value) {
    std::fill(cells_.begin(), cells_.end(), value);
}

FlashResult FlashMemory::Preset(std::uint32_t address, std::span<const std::uint8_t> data) {
    if (!InRange(address, data.size())) {
        return FlashResult::outOfRange;
    }
    std::copy(data.begin(), data.end(), cells_.begin() + address);
    return FlashResult::ok;
}

}  // namespace updater::emulator
