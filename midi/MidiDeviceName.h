// Device names as the ports hand them on to the port scan.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace updater::midi {

// What the port scan passes to GetDeviceName: room for 39 bytes and a
// terminator. Platforms that report UTF-8 may need all of it: the generic
// Japanese USB audio name takes 32 bytes.
inline constexpr std::size_t kPortNameSize = 40;
using PortNameDestination = std::span<char, kPortNameSize>;

// Copies a platform name into a port-name destination, always terminated;
// a longer name is cut.
void CopyDeviceName(std::string_view source, PortNameDestination destination);

}  // namespace updater::midi
