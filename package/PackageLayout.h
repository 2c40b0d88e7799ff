// Where things lie in a firmware package, and the sizes the rest of the
// program relies on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace updater {

// The program-wide buffer the package is copied into; write rows of the plan
// read from it by offset, so no row may reach past its end.
inline constexpr std::size_t imageBufferSize = 33'554'432;

// Directory slots: INFO, BOOT, PRST, FILE, MAIN and four unnamed ones.
inline constexpr std::size_t sectionSlotCount = 9;
inline constexpr std::size_t infoSlot = 0;
inline constexpr std::size_t bootSlot = 1;
inline constexpr std::size_t mainSlot = 4;

// What parse returns.
inline constexpr std::int32_t packageValid = 0;
inline constexpr std::int32_t packageInvalid = -3;

namespace packageLayout {

// The header block.
inline constexpr std::size_t headerSize = 256;
inline constexpr std::size_t headerTextLength = 16;
inline constexpr std::size_t noticeOffset = 16;
inline constexpr std::size_t noticeLength = 79;
inline constexpr std::size_t presentMaskOffset = 96;
inline constexpr std::size_t versionCodeOffset = 100;
inline constexpr std::size_t directoryOffset = 104;

// One directory entry, at directoryOffset + entrySize * slot.
inline constexpr std::size_t entrySize = 20;
inline constexpr std::size_t entryShortName = 0;
inline constexpr std::size_t entrySectionOffset = 4;
inline constexpr std::size_t entrySectionLength = 8;
inline constexpr std::size_t entryFlashAddress = 12;
inline constexpr std::size_t entryFlashLength = 16;
inline constexpr std::size_t shortNameLength = 4;

constexpr std::size_t EntryOffset(std::size_t slot) {
    return directoryOffset + entrySize * slot;
}

// The header in front of each section's payload.
inline constexpr std::size_t sectionHeaderSize = 256;
inline constexpr std::size_t sectionNameLength = 12;
inline constexpr std::size_t storedLengthOffset = 12;
inline constexpr std::size_t checkedLengthOffset = 16;
inline constexpr std::size_t checksumOffset = 252;

// The parser reads section headers and payload through a buffer of this size.
inline constexpr std::size_t scratchSize = 32'768;

// The device's boot tag is compared with the last bytes of a BOOT section.
inline constexpr std::size_t bootTagSize = 4;

}  // namespace packageLayout
}  // namespace updater
