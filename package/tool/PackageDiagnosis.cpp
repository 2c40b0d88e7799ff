/*
 * Explains in words why a package would be refused, and gathers what its directory and sections
 * hold along the way. A first pass reads the nine entries and the section behind each present one,
 * noting sections that lie outside the package. If nothing has failed by then, a second pass
 * checks the selected sections in slot order, and their flash ranges are compared last. Only the
 * first failure is kept, so the order of the checks decides which reason is reported.
 */
#include "PackageDiagnosis.h"

#include <algorithm>
#include <cstdio>

#include "ByteOrder.h"
#include "NameCompare.h"
#include "NameTables.h"

namespace updater::packaging {

namespace {

using namespace packageLayout;

// The first reason wins and later ones are dropped. An empty reason changes nothing, which lets
// callers pass on the result of a check directly, whether it found a fault or not.
void Fail(PackageDiagnosis& diagnosis, const std::string& reason) {
    if (diagnosis.firstFailure.empty()) diagnosis.firstFailure = reason;
}

EntryView ReadEntry(std::span<const std::uint8_t> package, std::size_t slot) {
    EntryView view;
    const std::size_t offset = EntryOffset(slot);
    // Entries 7 and 8 end at bytes 264 and 284, so a package of just 256 bytes does not hold them;
    // the view is then returned unfilled.
    if (offset + entrySize > package.size()) return view;
    const std::uint8_t* entry = package.data() + offset;
    view.inPackage = true;
    std::copy_n(entry + entryShortName, shortNameLength, view.shortName.begin());
    view.sectionOffset = ReadLe32(entry + entrySectionOffset);
    view.sectionLength = ReadLe32(entry + entrySectionLength);
    view.flashAddress = ReadLe32(entry + entryFlashAddress);
    view.flashLength = ReadLe32(entry + entryFlashLength);
    const std::uint8_t presentMask = package[presentMaskOffset];
    // A slot is present only when both its mask bit is set and its short name matches. A mask of
    // 0x11 allows slots 0 and 4. Slot 8 has no bit in the one-byte mask, and an unnamed slot
    // matches a field that starts with zero.
    view.present = slot < 8 && ((presentMask >> slot) & 1U) != 0 &&
                   NamesEqual(shortNameTable[slot].data(), view.shortName.data(), shortNameLength);
    return view;
}

SectionView ReadSection(std::span<const std::uint8_t> package, std::size_t slot,
                        const EntryView& entry, const BootTag& bootTag) {
    SectionView view;
    view.slot = slot;
    // Added in 64 bits: offset 0xFFFFFFF0 with length 0x100 ends at 0x1000000F0, which in 32 bits
    // would wrap to 0xF0 and seem to lie inside the package.
    const std::uint64_t end = std::uint64_t{entry.sectionOffset} + entry.sectionLength;
    // The minimum length matters as much as the end: the header reads and the subtraction of
    // sectionHeaderSize below depend on it.
    view.inPackage = entry.sectionLength >= sectionHeaderSize && end <= package.size();
    if (!view.inPackage) return view;

    const std::uint8_t* section = package.data() + entry.sectionOffset;
    std::copy_n(section, sectionNameLength, view.name.begin());
    view.checkedLength = ReadLe32(section + checkedLengthOffset);
    view.expectedSum = ReadBe32(section + checksumOffset);
    // A checked length beyond the payload is not summed, since the loop could run past the
    // package. The flag tells later checks that there is no sum to compare.
    view.summed = view.checkedLength <= entry.sectionLength - sectionHeaderSize;
    if (view.summed) {
        const std::uint8_t* payload = section + sectionHeaderSize;
        for (std::uint32_t i = 0; i < view.checkedLength; ++i) view.computedSum += payload[i];
    }
    // The last four bytes of the whole section. With an empty payload, a length of 256, these are
    // bytes 252 to 255 of the section header.
    const std::uint8_t* tail = section + entry.sectionLength - bootTagSize;
    // Only BOOT can be deselected here: when its tail equals the device's boot tag, it is left out
    // of the later checks. Any other slot is selected once its section lies in the package.
    view.selected = slot != bootSlot || !std::equal(bootTag.begin(), bootTag.end(), tail);
    return view;
}

// Expects a section that ReadSection found outside the package. If its length is not too short,
// its end must be past the package, so the second message needs no test of its own.
std::string BoundsFailure(const SectionView& section, const EntryView& entry, std::size_t size) {
    const std::string label = SlotLabel(section.slot);
    if (entry.sectionLength < sectionHeaderSize) {
        return label + ": section length " + std::to_string(entry.sectionLength) +
               " is shorter than its 256-byte section header";
    }
    return label + ": section at offset " + std::to_string(entry.sectionOffset) + " of length " +
           std::to_string(entry.sectionLength) + " ends at " +
           std::to_string(std::uint64_t{entry.sectionOffset} + entry.sectionLength) +
           ", past the end of the package (" + std::to_string(size) + " bytes)";
}

// The checks the parser makes on a selected section, in its order.
std::string SelectedSectionFailure(const SectionView& section, const EntryView& entry) {
    const std::string label = SlotLabel(section.slot);
    // Writing takes flashLength bytes from the payload's start, which may be more than the payload
    // holds, so the limit is the image buffer and not the section's end. A section at offset 256
    // can have at most 33,554,432 - 512 = 33,553,920 flash bytes.
    const std::uint64_t writeEnd =
        std::uint64_t{entry.sectionOffset} + sectionHeaderSize + entry.flashLength;
    if (writeEnd > imageBufferSize) {
        return label + ": writing " + std::to_string(entry.flashLength) +
               " flash bytes from its payload would read up to byte " + std::to_string(writeEnd) +
               ", past the " + std::to_string(imageBufferSize) + "-byte image buffer";
    }
    const SectionName& expected = sectionNameTable[section.slot];
    if (!NamesEqual(expected.data(), section.name.data(), sectionNameLength)) {
        return label + ": section name is " + QuoteBytes(section.name.data(), sectionNameLength) +
               ", expected " +
               QuoteBytes(reinterpret_cast<const std::uint8_t*>(expected.data()),
                          sectionNameLength);
    }
    // Has to come before the checksum comparison, because computedSum was not worked out for such
    // a section.
    if (!section.summed) {
        return label + ": checked length " + std::to_string(section.checkedLength) +
               " exceeds the payload length " +
               std::to_string(entry.sectionLength - sectionHeaderSize);
    }
    if (section.computedSum != section.expectedSum) {
        return label + ": checksum mismatch, expected " + Hex32(section.expectedSum) +
               ", computed " + Hex32(section.computedSum);
    }
    return {};
}

// Entry 0 and the mask byte can be read without a bounds test because DiagnosePackage has already
// required a full header. A wrong short name is reported ahead of a clear mask bit.
std::string InfoMissingFailure(std::span<const std::uint8_t> package, const EntryView& entry) {
    if (!NamesEqual(shortNameTable[infoSlot].data(), entry.shortName.data(), shortNameLength)) {
        return "slot 0 (INFO) is not present: entry 0 reads " +
               QuoteBytes(entry.shortName.data(), shortNameLength) + ", expected \"INFO\"";
    }
    if ((package[presentMaskOffset] & 1U) == 0) {
        return "slot 0 (INFO) is not present: bit 0 of presentMask is clear";
    }
    return "slot 0 (INFO) is not selected";
}

}  // namespace

std::string QuoteBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string text = "\"";
    for (std::size_t i = 0; i < count; ++i) {
        // Taken as unsigned, so bytes from 0x80 up reach the hex escape as two digits: 0xFF
        // becomes \xFF.
        const std::uint8_t byte = bytes[i];
        if (byte == 0) {
            text += "\\0";
        } else if (byte == '"' || byte == '\\') {
            text += '\\';
            text += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            // A backslash, an x, two digits and the terminating zero.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text + "\"";
}

std::string Hex32(std::uint32_t value) {
    // 0x, eight padded digits and the terminating zero.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

PackageDiagnosis DiagnosePackage(std::span<const std::uint8_t> package, const BootTag& bootTag) {
    PackageDiagnosis diagnosis;
    diagnosis.size = package.size();
    // The only early return: the header text, the mask and entries 0 to 6 are read below without
    // further size tests. Later failures are noted and the reading goes on.
    if (package.size() < headerSize) {
        Fail(diagnosis, "package is " + std::to_string(package.size()) +
                            " bytes, shorter than its 256-byte header");
        return diagnosis;
    }
    diagnosis.headerInPackage = true;
    if (package.size() > imageBufferSize) {
        Fail(diagnosis, "package is " + std::to_string(package.size()) +
                            " bytes, larger than the " + std::to_string(imageBufferSize) +
                            "-byte image buffer");
    }
    if (!NamesEqual(packageHeaderText.data(), package.data(), headerTextLength)) {
        Fail(diagnosis, "header text is " + QuoteBytes(package.data(), headerTextLength) +
                            ", expected \"P716 System Data\"");
    }

    for (std::size_t i = 0; i < sectionSlotCount; ++i) {
        diagnosis.entries[i] = ReadEntry(package, i);
        if (!diagnosis.entries[i].present) continue;
        SectionView section = ReadSection(package, i, diagnosis.entries[i], bootTag);
        if (!section.inPackage) {
            Fail(diagnosis, BoundsFailure(section, diagnosis.entries[i], package.size()));
        }
        // Kept even when it lies outside the package, so the diagnosis still lists the slot.
        diagnosis.sections.push_back(section);
    }

    std::vector<SectionFlashRange> selectedRanges;
    // Runs only while nothing has failed, so each section reached here lies inside the package and
    // its fields were filled. It also means that a bounds failure in slot 4 is reported ahead of a
    // bad checksum in slot 0.
    for (std::size_t i = 0; i < sectionSlotCount && diagnosis.firstFailure.empty(); ++i) {
        const auto section = std::find_if(diagnosis.sections.begin(), diagnosis.sections.end(),
                                          [i](const SectionView& s) { return s.slot == i; });
        const bool selected = section != diagnosis.sections.end() && section->selected;
        if (selected) {
            Fail(diagnosis, SelectedSectionFailure(*section, diagnosis.entries[i]));
            const EntryView& entry = diagnosis.entries[i];
            // Added even if the section has just failed; the loop then ends and the ranges are not
            // compared.
            selectedRanges.push_back({i, entry.flashAddress, entry.flashLength});
        } else if (i == infoSlot) {
            // INFO is the one slot a package cannot do without; another slot that is absent or not
            // selected is passed over.
            Fail(diagnosis, InfoMissingFailure(package, diagnosis.entries[i]));
        }
    }
    // Last, as the parser compares them: once every selected section passed.
    if (diagnosis.firstFailure.empty()) Fail(diagnosis, FlashRangeFault(selectedRanges));
    return diagnosis;
}

}  // namespace updater::packaging
