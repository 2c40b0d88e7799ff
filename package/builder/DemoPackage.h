// Our stand-in for the firmware package the updater carries: the real
// layout (sizes, offsets, flash addresses, checked lengths, checksums) with
// content of our own, generated deterministically.
#pragma once

#include <cstdint>

#include "PackageBuilder.h"

namespace updater::packaging {

namespace demoPackage {
inline constexpr std::uint32_t packageSize = 926'464;
inline constexpr std::uint8_t versionCode = 1;

inline constexpr std::uint32_t infoFlashAddress = 0x149000;
inline constexpr std::uint32_t infoPayloadLength = 4'096;
inline constexpr std::uint32_t infoCheckedLength = 1;

inline constexpr std::uint32_t mainFlashAddress = 0x68000;
inline constexpr std::uint32_t mainPayloadLength = 921'600;
inline constexpr std::uint32_t mainCheckedLength = 857'036;
inline constexpr std::uint32_t mainChecksum = 0x03F21D06;
}  // namespace demoPackage

BuiltPackage MakeDemoPackage();

}  // namespace updater::packaging
