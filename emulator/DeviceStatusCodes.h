// Status bytes the emulated device answers with in its DeviceStatus. The
// host knows 0, 11 and 101 by meaning; every other non-zero value is a plain
// refusal to it, so the device is free to say why.
#pragma once

#include <cstdint>

namespace updater::emulator::deviceStatus {

inline constexpr std::uint8_t ok = 0;
inline constexpr std::uint8_t versionRefused = 2;
// EraseRange or WriteBlock while no update is under way (normal mode, or
// update mode before StartUpdate was accepted).
inline constexpr std::uint8_t notUpdating = 3;
inline constexpr std::uint8_t outOfRange = 4;
// A WriteBlock whose length field does not match the message's length.
inline constexpr std::uint8_t badLength = 5;
inline constexpr std::uint8_t badCrc = 6;
// A known command whose message has the wrong length or sub-code.
inline constexpr std::uint8_t badFrame = 7;
inline constexpr std::uint8_t restartRequired = 11;
inline constexpr std::uint8_t lowBattery = 101;

}  // namespace updater::emulator::deviceStatus
