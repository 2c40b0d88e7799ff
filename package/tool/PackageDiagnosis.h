// The package tool's own walk over a package: what every directory entry and
// section holds, and in words the first reason the package is refused. The
// walk follows the parser's order of checks; validity itself is always taken
// from FirmwarePackage::parse.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "FlashRangeCheck.h"
#include "PackageExpectations.h"
#include "PackageLayout.h"

namespace updater::packaging {

struct EntryView {
    bool inPackage = false;  // false: the entry lies past the end of the package
    std::array<std::uint8_t, packageLayout::shortNameLength> shortName{};
    std::uint32_t sectionOffset = 0;
    std::uint32_t sectionLength = 0;
    std::uint32_t flashAddress = 0;
    std::uint32_t flashLength = 0;
    bool present = false;
};

struct SectionView {
    std::size_t slot = 0;
    bool inPackage = false;  // the whole section lies within the package
    std::array<std::uint8_t, packageLayout::sectionNameLength> name{};
    std::uint32_t checkedLength = 0;
    std::uint32_t expectedSum = 0;
    bool summed = false;  // false when checkedLength exceeds the payload
    std::uint32_t computedSum = 0;
    bool selected = false;
};

struct PackageDiagnosis {
    std::size_t size = 0;
    bool headerInPackage = false;
    std::array<EntryView, sectionSlotCount> entries{};
    std::vector<SectionView> sections;  // present slots, in slot order
    std::string firstFailure;           // empty when nothing is wrong
};

PackageDiagnosis DiagnosePackage(std::span<const std::uint8_t> package, const BootTag& bootTag);

// Bytes as a quoted text, with zero and other unprintable bytes escaped.
std::string QuoteBytes(const std::uint8_t* bytes, std::size_t count);

std::string Hex32(std::uint32_t value);

}  // namespace updater::packaging
