// The flash ranges of the sections a package writes, checked as the parser
// checks them, and what is wrong with them put in words. Shared by the
// builder, which refuses such a package, and the package tool's diagnosis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace updater::packaging {

struct SectionFlashRange {
    std::size_t slot = 0;
    std::uint32_t flashAddress = 0;
    std::uint32_t flashLength = 0;
};

// Empty when every range fits the device's 31-bit addresses and none
// overlaps another. Otherwise the first fault, taking the ranges in the
// order given and comparing each with those before it, e.g.
// "slot 4 (MAIN): flash 0x68000..0x149001 overlaps slot 0 (INFO) flash
// 0x149000..0x14A000 (1 byte from 0x149000)".
std::string FlashRangeFault(std::span<const SectionFlashRange> ranges);

// "slot 4 (MAIN)", or "slot 6" for an unnamed slot.
std::string SlotLabel(std::size_t slot);

}  // namespace updater::packaging
