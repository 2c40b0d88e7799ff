// Device names as the platform reports them and as the ports hand them on.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace updater::midi {

// Room for a platform's name and its terminator. WinMM names fit 32 bytes;
// backends that report UTF-8 need more: the generic Japanese USB audio name
// takes 32 bytes before its terminator.
inline constexpr std::size_t kPlatformNameSize = 40;
using PlatformDeviceName = std::array<char, kPlatformNameSize>;

// What the port scan passes to GetDeviceName.
inline constexpr std::size_t kPortNameSize = 40;
using PortNameDestination = std::span<char, kPortNameSize>;

// Copies a platform name into a port-name destination, always terminated,
// never reading past the platform's kPlatformNameSize bytes even if it left no terminator.
void CopyDeviceName(const PlatformDeviceName& source, PortNameDestination destination);

}  // namespace updater::midi
