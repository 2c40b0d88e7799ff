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

// The longest name a destination holds.
inline constexpr std::size_t kLongestPortName = kPortNameSize - 1;

// The longest start of `name` of at most `limit` bytes that does not end
// inside a UTF-8 character.
std::string_view Utf8Prefix(std::string_view name, std::size_t limit);

// Copies a platform name into a port-name destination, always terminated;
// a longer name is cut between characters.
void CopyDeviceName(std::string_view source, PortNameDestination destination);

}  // namespace updater::midi
