#include "FirmwarePackage.h"

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "FlashRanges.h"
#include "NameCompare.h"

namespace updater {

namespace {

using namespace packageLayout;

// The section lies within the package and holds at least its own header.
// Computed in 64 bits so that offset + length cannot wrap.
bool SectionFitsPackage(const PackageSection& slot, std::size_t imageLength) {
    return slot.length >= sectionHeaderSize &&
           std::uint64_t{slot.fileOffset} + slot.length <= std::uint64_t{imageLength};
}

// The plan's write row reads flashLength bytes from the first payload byte
// on, so that range must stay inside the image buffer.
bool WriteRowFitsImageBuffer(const PackageSection& slot) {
    return std::uint64_t{slot.fileOffset} + sectionHeaderSize + slot.flashLength <=
           std::uint64_t{imageBufferSize};
}

// Every selected section's flash range fits the device's 31-bit addresses
// and lies apart from every other selected section's. A write into another
// section's range could spoil INFO, which is written last as the mark of a
// complete update.
bool FlashRangesAreSound(const std::array<PackageSection, sectionSlotCount>& sections) {
    for (std::size_t i = 0; i < sectionSlotCount; ++i) {
        const PackageSection& slot = sections[i];
        if (slot.selected != 1) continue;
        if (!FlashRangeFits(slot.flashAddress, slot.flashLength)) return false;
        for (std::size_t j = 0; j < i; ++j) {
            const PackageSection& earlier = sections[j];
            if (earlier.selected == 1 &&
                FlashRangesOverlap(earlier.flashAddress, earlier.flashLength, slot.flashAddress,
                                   slot.flashLength)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

const std::uint8_t* FirmwarePackage::directoryEntry(const std::uint8_t* image,
                                                    std::size_t imageLength,
                                                    std::size_t slot) const {
    const std::size_t offset = EntryOffset(slot);
    if (offset + entrySize <= headerSize) return header.data() + offset;
    // Entries 7 and 8 reach past the header block: read them from the
    // package itself, and only when they lie within it.
    if (offset + entrySize <= imageLength) return image + offset;
    return nullptr;
}

std::int32_t FirmwarePackage::parse(const std::uint8_t* image, std::size_t imageLength,
                                    PackageExpectations expectations) {
    sections = {};
    if (image == nullptr || imageLength < headerSize || imageLength > imageBufferSize) {
        // Leave nothing of an earlier package behind.
        header = {};
        versionCode = 0;
        return packageInvalid;
    }
    std::memcpy(header.data(), image, headerSize);
    versionCode = header[versionCodeOffset];

    if (!NamesEqual(expectations.headerText.data(), header.data(), headerTextLength)) {
        return packageInvalid;
    }

    const std::uint8_t presentMask = header[presentMaskOffset];
    for (std::size_t i = 0; i < sectionSlotCount; ++i) {
        // The mask is one byte, so slot 8 is never present.
        const bool maskBitSet = i < 8 && ((presentMask >> i) & 1U) != 0;
        const std::uint8_t* entry = directoryEntry(image, imageLength, i);
        if (!maskBitSet || entry == nullptr ||
            !NamesEqual(expectations.shortNames[i].data(), entry + entryShortName,
                        shortNameLength)) {
            continue;
        }
        PackageSection& slot = sections[i];
        slot.fileOffset = ReadLe32(entry + entrySectionOffset);
        slot.length = ReadLe32(entry + entrySectionLength);
        slot.flashAddress = ReadLe32(entry + entryFlashAddress);
        slot.flashLength = ReadLe32(entry + entryFlashLength);
        if (!SectionFitsPackage(slot, imageLength)) return packageInvalid;

        if (i == bootSlot) {
            // BOOT is rewritten only when its last four bytes differ from the
            // device's boot tag.
            const std::uint8_t* tail = image + slot.fileOffset + slot.length - bootTagSize;
            slot.selected =
                std::equal(expectations.bootTag.begin(), expectations.bootTag.end(), tail) ? 0 : 1;
        } else {
            slot.selected = 1;
        }
        std::memcpy(slot.name.data(), expectations.sectionNames[i].data(), sectionNameLength);
        slot.name[sectionNameLength] = '\0';
    }

    for (std::size_t i = 0; i < sectionSlotCount; ++i) {
        PackageSection& slot = sections[i];
        if (slot.selected == 1) {
            if (!WriteRowFitsImageBuffer(slot) ||
                verifySection(image, slot.fileOffset, slot.length, slot.name) != 0) {
                return packageInvalid;
            }
            slot.fileOffset += sectionHeaderSize;
            slot.length -= sectionHeaderSize;
        } else if (i == infoSlot) {
            return packageInvalid;  // INFO is mandatory
        }
    }
    // Only now is the set of sections to be written final and every one of
    // them checked, so the ranges are compared last, across all of them.
    if (!FlashRangesAreSound(sections)) return packageInvalid;
    return packageValid;
}

std::int32_t FirmwarePackage::verifySection(const std::uint8_t* image, std::uint32_t sectionOffset,
                                            std::uint32_t sectionLength,
                                            const SectionName& expectedName) {
    if (sectionLength < sectionHeaderSize) return 1;
    std::memcpy(scratch.data(), image + sectionOffset, sectionHeaderSize);
    if (!NamesEqual(expectedName.data(), scratch.data(), sectionNameLength)) return 1;

    // Read both before the buffer is reused for payload.
    const std::uint32_t checkedLength = ReadLe32(scratch.data() + checkedLengthOffset);
    const std::uint32_t expectedSum = ReadBe32(scratch.data() + checksumOffset);
    if (checkedLength > sectionLength - sectionHeaderSize) return 1;

    const std::uint8_t* payload = image + sectionOffset + sectionHeaderSize;
    std::uint32_t sum = 0;
    std::uint32_t position = 0;
    while (position < checkedLength) {
        const std::uint32_t chunk = std::min<std::uint32_t>(
            checkedLength - position, static_cast<std::uint32_t>(scratchSize));
        std::memcpy(scratch.data(), payload + position, chunk);
        for (std::uint32_t k = 0; k < chunk; ++k) sum += scratch[k];
        position += chunk;
    }
    return sum == expectedSum ? 0 : 1;
}

}  // namespace updater
