/*
 * Lays out a firmware package in one zero-filled byte vector: header block, directory entries,
 * then each section's header and payload. The source is checked before the vector is allocated,
 * and the writing code relies on those checks for its table indexes, copy sizes and 32-bit casts.
 * A refusal comes back as an error text with no bytes. Sections are placed in the order given,
 * while their directory entries go by slot number.
 */
#include "PackageBuilder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ByteOrder.h"
#include "FlashRangeCheck.h"
#include "NameTables.h"
#include "PackageLayout.h"

namespace updater::packaging {

namespace {

using namespace packageLayout;

// Entries 7 and 8 reach past the header block; when slot 7 is used, sections
// start after entry 8 so that no section header overlaps them.
std::size_t FirstSectionOffset(const PackageSource& source) {
    // Entry 7 covers bytes 244 to 263, past the 256-byte header block, so sections then start at
    // 104 + 20 * 8 + 20 = 284 instead of 256.
    const bool usesSlot7 = std::any_of(source.sections.begin(), source.sections.end(),
                                       [](const SectionSource& s) { return s.slot == 7; });
    return usesSlot7 ? EntryOffset(8) + entrySize : headerSize;
}

std::string CheckSource(const PackageSource& source) {
    if (source.notice.size() > noticeLength) {
        return "notice is longer than " + std::to_string(noticeLength) + " characters";
    }
    std::array<bool, sectionSlotCount> used{};
    for (const SectionSource& section : source.sections) {
        const std::string slot = "slot " + std::to_string(section.slot);
        // This has to come before used is indexed; it also keeps the slot within the eight bits of
        // the present mask.
        if (section.slot >= 8) return slot + ": only slots 0 to 7 can be present";
        if (used[section.slot]) return slot + " is given twice";
        used[section.slot] = true;
        if (section.checkedLength && *section.checkedLength > section.payload.size()) {
            return slot + ": checked length " + std::to_string(*section.checkedLength) +
                   " exceeds the payload length " + std::to_string(section.payload.size());
        }
    }
    return {};
}

// The header block apart from the directory entries.
std::array<std::uint8_t, headerSize> HeaderBlock(const PackageSource& source) {
    std::array<std::uint8_t, headerSize> header{};
    std::memcpy(header.data(), packageHeaderText.data(), headerTextLength);
    // The field is blanked first, so a shorter notice ends in spaces. CheckSource has limited the
    // notice to 79 bytes, which keeps the copy inside bytes 16 to 94.
    std::fill_n(header.begin() + noticeOffset, noticeLength, std::uint8_t{' '});
    std::memcpy(header.data() + noticeOffset, source.notice.data(), source.notice.size());
    header[versionCodeOffset] = source.versionCode;
    std::uint8_t presentMask = 0;
    for (const SectionSource& section : source.sections) {
        // Slots 0 and 4 together give 0x01 | 0x10 = 0x11.
        presentMask |= static_cast<std::uint8_t>(1U << section.slot);
    }
    header[presentMaskOffset] = presentMask;
    return header;
}

// The parser refuses a package whose ranges pass the device's addresses or
// overlap, so none is made. BOOT counts too: whether it is written depends on
// the device it meets.
std::string CheckFlashRanges(const PackageSource& source) {
    std::vector<SectionFlashRange> ranges;
    for (const SectionSource& section : source.sections) {
        // The default flash length must be the one BuildPackage writes into the directory entry,
        // or the ranges checked here would not be those in the package.
        ranges.push_back(
            {section.slot, section.flashAddress,
             section.flashLength.value_or(static_cast<std::uint32_t>(section.payload.size()))});
    }
    // In slot order, as the parser and the package tool name them.
    std::sort(ranges.begin(), ranges.end(),
              [](const auto& a, const auto& b) { return a.slot < b.slot; });
    return FlashRangeFault(ranges);
}

}  // namespace

std::uint32_t ByteSum(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
    return sum;
}

BuiltPackage BuildPackage(const PackageSource& source) {
    if (std::string error = CheckSource(source); !error.empty()) return {{}, error};

    // Counted in 64 bits and held against the buffer size before any narrowing; passing that test
    // also bounds each section offset written later.
    std::uint64_t total = FirstSectionOffset(source);
    for (const SectionSource& section : source.sections) {
        total += sectionHeaderSize + section.payload.size();
    }
    if (total > imageBufferSize) {
        return {{},
                "package of " + std::to_string(total) + " bytes would not fit the " +
                    std::to_string(imageBufferSize) + "-byte image buffer"};
    }
    // Payload lengths fit in 32 bits from here on.
    if (std::string error = CheckFlashRanges(source); !error.empty()) return {{}, error};

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(total), 0);
    const auto header = HeaderBlock(source);
    // Copied before the entries are written: the block is zero from the directory on and would
    // erase them.
    std::copy(header.begin(), header.end(), bytes.begin());

    // Must start where the total was counted from, so that the last payload ends exactly at the
    // end of bytes.
    std::size_t offset = FirstSectionOffset(source);
    for (const SectionSource& section : source.sections) {
        const auto payloadLength = static_cast<std::uint32_t>(section.payload.size());
        const std::uint32_t checkedLength = section.checkedLength.value_or(payloadLength);

        std::uint8_t* entry = bytes.data() + EntryOffset(section.slot);
        // Slots 5 to 7 have no name, so this writes four zeros, which NamesEqual accepts for an
        // empty expected name.
        std::memcpy(entry + entryShortName, shortNameTable[section.slot].data(), shortNameLength);
        WriteLe32(entry + entrySectionOffset, static_cast<std::uint32_t>(offset));
        // The section length counts the section header too: a 4096-byte payload is entered as
        // 4352.
        WriteLe32(entry + entrySectionLength, payloadLength + sectionHeaderSize);
        WriteLe32(entry + entryFlashAddress, section.flashAddress);
        WriteLe32(entry + entryFlashLength, section.flashLength.value_or(payloadLength));

        std::uint8_t* sectionHeader = bytes.data() + offset;
        std::fill_n(sectionHeader, sectionHeaderSize, std::uint8_t{' '});
        // Twelve characters without the table's terminating zero, whose place is already the first
        // byte of the stored length.
        std::memcpy(sectionHeader, sectionNameTable[section.slot].data(), sectionNameLength);
        WriteLe32(sectionHeader + storedLengthOffset, payloadLength);
        WriteLe32(sectionHeader + checkedLengthOffset, checkedLength);
        // The sum covers only the first checkedLength payload bytes. It is stored with WriteBe32,
        // unlike the other fields, and has to be read back with ReadBe32.
        WriteBe32(sectionHeader + checksumOffset, ByteSum(section.payload.data(), checkedLength));
        std::copy(section.payload.begin(), section.payload.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(offset + sectionHeaderSize));

        offset += sectionHeaderSize + payloadLength;
    }
    return {std::move(bytes), {}};
}

}  // namespace updater::packaging
