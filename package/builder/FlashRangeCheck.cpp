/*
 * Words the first fault in a list of flash ranges for a person to read. Each range is held against
 * the address limit and then against the ranges before it, so the order of the list decides which
 * fault is reported.
 */
#include "FlashRangeCheck.h"

#include <algorithm>
#include <cstdio>

#include "FlashRanges.h"
#include "NameTables.h"

namespace updater::packaging {

namespace {

// Unpadded, as addresses are usually written; an end may need 33 bits.
std::string Hex(std::uint64_t value) {
    // Room for 0x, the 16 digits of the largest 64-bit value and the terminating zero: 2 + 16 + 1.
    char text[19];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// "flash 0x68000..0x149000", the end not included.
std::string RangeText(const SectionFlashRange& range) {
    return "flash " + Hex(range.flashAddress) + ".." +
           Hex(FlashRangeEnd(range.flashAddress, range.flashLength));
}

// Only for ranges known to overlap: the shared part runs from the higher start to the lower end,
// and for disjoint ranges end - start would wrap around. For 0x68000..0x149001 and
// 0x149000..0x14A000 it is 0x149001 - 0x149000, one byte.
std::string OverlapText(const SectionFlashRange& later, const SectionFlashRange& earlier) {
    const std::uint64_t start = std::max(later.flashAddress, earlier.flashAddress);
    const std::uint64_t end = std::min(FlashRangeEnd(later.flashAddress, later.flashLength),
                                       FlashRangeEnd(earlier.flashAddress, earlier.flashLength));
    const std::uint64_t shared = end - start;
    return SlotLabel(later.slot) + ": " + RangeText(later) + " overlaps " +
           SlotLabel(earlier.slot) + " " + RangeText(earlier) + " (" + std::to_string(shared) +
           (shared == 1 ? " byte" : " bytes") + " from " + Hex(start) + ")";
}

}  // namespace

std::string FlashRangeFault(std::span<const SectionFlashRange> ranges) {
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const SectionFlashRange& range = ranges[i];
        if (!FlashRangeFits(range.flashAddress, range.flashLength)) {
            return SlotLabel(range.slot) + ": flash range " + Hex(range.flashAddress) + " + " +
                   Hex(range.flashLength) + " passes " + Hex(flashAddressLimit) + " (ends at " +
                   Hex(FlashRangeEnd(range.flashAddress, range.flashLength)) + ")";
        }
        // Looking only at earlier ranges meets each pair once and names the later one first.
        for (std::size_t j = 0; j < i; ++j) {
            if (FlashRangesOverlap(ranges[j].flashAddress, ranges[j].flashLength,
                                   range.flashAddress, range.flashLength)) {
                return OverlapText(range, ranges[j]);
            }
        }
    }
    return {};
}

std::string SlotLabel(std::size_t slot) {
    std::string label = "slot " + std::to_string(slot);
    // The bound is tested first because slot indexes the table; an unnamed slot holds an empty
    // string there and gets no brackets.
    if (slot < sectionSlotCount && shortNameTable[slot][0] != '\0') {
        label += " (" + std::string(shortNameTable[slot].data()) + ")";
    }
    return label;
}

}  // namespace updater::packaging
