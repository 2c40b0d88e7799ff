// Validates a firmware package in place and records which sections are to be
// written. Allocates nothing: section headers and payload pass through
// `scratch`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "PackageExpectations.h"
#include "PackageLayout.h"
#include "PackageSection.h"

namespace updater {

class FirmwarePackage {
  public:
    // Members hold no defined values until parse fills them.
    FirmwarePackage() {}

    // 0 when the package at `image` (imageLength bytes) is valid, -3 when not.
    // On -3 the slots hold partial results and must not be used.
    std::int32_t parse(const std::uint8_t* image, std::size_t imageLength,
                       PackageExpectations expectations);

    // 0 when the section at sectionOffset carries expectedName and a matching
    // checksum, 1 otherwise. The caller guarantees that the sectionLength
    // bytes at sectionOffset lie within the image and that sectionLength is
    // at least one section header.
    std::int32_t verifySection(const std::uint8_t* image, std::uint32_t sectionOffset,
                               std::uint32_t sectionLength, const SectionName& expectedName);

    std::span<const PackageSection, sectionSlotCount> getSections() const { return sections; }
    std::uint8_t getVersionCode() const { return versionCode; }

    std::array<PackageSection, sectionSlotCount> sections;
    std::array<std::uint8_t, packageLayout::headerSize> header;
    std::array<std::uint8_t, packageLayout::scratchSize> scratch;
    std::uint8_t versionCode;

  private:
    const std::uint8_t* directoryEntry(const std::uint8_t* image, std::size_t imageLength,
                                       std::size_t slot) const;
};

}  // namespace updater
