// Small helpers for crafting packages and looking at what parse leaves.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "FirmwarePackage.h"
#include "PackageBuilder.h"
#include "PackageExpectations.h"

namespace updater::testing {

using Bytes = std::vector<std::uint8_t>;

// Recognisable, non-constant payload bytes.
Bytes Payload(std::size_t length, std::uint8_t seed = 1);

// A package made by the builder; fails the test if the builder refuses.
Bytes Build(const packaging::PackageSource& source);

// INFO (slot 0) alone, 300 payload bytes.
packaging::PackageSource InfoOnly();
// INFO, BOOT and MAIN, in that order. BOOT's payload ends in bootTail.
packaging::PackageSource InfoBootMain();
inline constexpr BootTag bootTail = {0xB0, 0x07, 0x7A, 0x61};
inline constexpr BootTag otherTag = {0x00, 0x00, 0x00, 0x00};

// The stand-in package, generated once.
const Bytes& StandInPackage();

void PutLe32(Bytes& bytes, std::size_t offset, std::uint32_t value);
void PutBe32(Bytes& bytes, std::size_t offset, std::uint32_t value);
std::uint32_t GetLe32(const Bytes& bytes, std::size_t offset);

// Offsets taken from a package's own directory.
std::size_t EntryAt(std::size_t slot);
std::size_t SectionAt(const Bytes& bytes, std::size_t slot);
std::size_t PayloadAt(const Bytes& bytes, std::size_t slot);

// Parses bytes (exactly bytes.size() of them, so a sanitizer sees any read
// past the end) and keeps the parser for inspection.
struct Parsed {
    std::int32_t result;
    std::unique_ptr<FirmwarePackage> parser;

    const PackageSection& slot(std::size_t i) const { return parser->sections[i]; }
};
Parsed Parse(const Bytes& bytes, const BootTag& bootTag = otherTag);

}  // namespace updater::testing
