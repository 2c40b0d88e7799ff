// The firmware package as the program carries it: resource "BIN" 144.
#pragma once

#include <cstdint>
#include <span>

namespace updater::shell::win32 {

// The package's bytes, mapped with the program's image; empty when missing.
std::span<const std::uint8_t> PackageFromResource();

}  // namespace updater::shell::win32
