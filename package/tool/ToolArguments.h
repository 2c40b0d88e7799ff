// Parsing of the package tool's command-line values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "PackageBuilder.h"
#include "PackageExpectations.h"

namespace updater::packaging {

// Decimal, or hexadecimal with a 0x prefix; nothing else, and within 32 bits.
std::optional<std::uint32_t> ParseNumber(const std::string& text);

// Exactly eight hex digits, first byte first.
std::optional<BootTag> ParseBootTag(const std::string& text);

// A slot number 0 to 7, or the short name of one of slots 0 to 4.
std::optional<std::size_t> ParseSlot(const std::string& text);

// SLOT:PAYLOADFILE:FLASHADDR[:FLASHLEN[:CHECKEDLEN]], before the payload is read.
struct SectionArgument {
    std::size_t slot = 0;
    std::string payloadFile;
    std::uint32_t flashAddress = 0;
    std::optional<std::uint32_t> flashLength;
    std::optional<std::uint32_t> checkedLength;
};

// On failure, error names what is wrong.
std::optional<SectionArgument> ParseSectionArgument(const std::string& text, std::string& error);

}  // namespace updater::packaging
