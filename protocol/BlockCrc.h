// The CRC that guards every data block: reflected CRC-32 (polynomial
// 0xEDB88320, register preset to all ones) without the final complement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace updater {

std::uint32_t BlockCrc(const std::uint8_t* data, std::size_t n);

}  // namespace updater
