// Where a section may go in the device's flash. Ranges are half-open
// (flashAddress up to, not including, flashAddress + flashLength) and are
// computed in 64 bits, so that no end wraps around.
#pragma once

#include <cstdint>

namespace updater {

// Flash addresses and sizes travel as numbers below 2^31; no range may end
// past this.
inline constexpr std::uint64_t flashAddressLimit = 0x7FFF'FFFF;

constexpr std::uint64_t FlashRangeEnd(std::uint32_t flashAddress, std::uint32_t flashLength) {
    return std::uint64_t{flashAddress} + flashLength;
}

constexpr bool FlashRangeFits(std::uint32_t flashAddress, std::uint32_t flashLength) {
    return FlashRangeEnd(flashAddress, flashLength) <= flashAddressLimit;
}

// An empty range overlaps nothing; touching ranges do not overlap.
constexpr bool FlashRangesOverlap(std::uint32_t addressA, std::uint32_t lengthA,
                                  std::uint32_t addressB, std::uint32_t lengthB) {
    return lengthA != 0 && lengthB != 0 && addressA < FlashRangeEnd(addressB, lengthB) &&
           addressB < FlashRangeEnd(addressA, lengthA);
}

}  // namespace updater
