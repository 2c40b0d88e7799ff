// Makes firmware packages from section payloads: the package tool's `build`
// and `demo`, and the tests' crafted packages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace updater::packaging {

struct SectionSource {
    std::size_t slot = 0;  // 0 to 7; slot 8 can never be present
    std::vector<std::uint8_t> payload;
    std::uint32_t flashAddress = 0;
    std::optional<std::uint32_t> flashLength;    // default: the payload length
    std::optional<std::uint32_t> checkedLength;  // default: the payload length
};

struct PackageSource {
    std::uint8_t versionCode = 1;
    std::string notice;  // padded with spaces; at most 79 characters
    // Laid out in this order, one after another, from the first byte after
    // the directory.
    std::vector<SectionSource> sections;
};

struct BuiltPackage {
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty when bytes hold the package

    bool ok() const { return error.empty(); }
};

// Refuses, with the reason in error, a source the parser would refuse for its
// layout: a slot given twice or past 7, a checked length past the payload, a
// package larger than the image buffer, or flash ranges that pass the
// device's 31-bit addresses or overlap one another.
BuiltPackage BuildPackage(const PackageSource& source);

// The plain unsigned byte sum, modulo 2^32, that a section's checksum holds.
std::uint32_t ByteSum(const std::uint8_t* bytes, std::size_t count);

}  // namespace updater::packaging
