// The firmware package the program carries among its resources.
#pragma once

#include <cstdint>
#include <span>

namespace updater {

// The embedded package's bytes; they live as long as the program.
std::span<const std::uint8_t> FindPackageResource();

}  // namespace updater
