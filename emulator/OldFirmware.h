// What an emulated device's flash holds before any update: an older
// firmware of our own, so that a dump tells untouched flash from erased flash
// and from the new package.
#pragma once

#include <cstdint>
#include <vector>

namespace updater::emulator {

// The whole flash (FlashMemory::size bytes), the same on every call. A
// pseudo-random pattern that never holds 0xFF: an 0xFF in a dump was erased.
std::vector<std::uint8_t> OldFirmwareImage();

}  // namespace updater::emulator
