// The byte values and message lengths the device knows, written from the
// message layouts themselves so that the device never shares the host's
// builders: a fault in one of them shows up as a disagreement on the wire.
#pragma once

#include <cstddef>
#include <cstdint>

namespace updater::emulator {

inline constexpr std::uint8_t sysExStart = 0xF0;
inline constexpr std::uint8_t sysExEnd = 0xF7;
inline constexpr std::uint8_t universalNonRealTime = 0x7E;

// Byte 4 of a maker message.
namespace code {
inline constexpr std::uint8_t deviceStatus = 0x00;  // the host's MakerAck too
inline constexpr std::uint8_t startUpdate = 0x01;
inline constexpr std::uint8_t writeBlock = 0x02;
inline constexpr std::uint8_t finishUpdate = 0x04;
inline constexpr std::uint8_t eraseRange = 0x0A;
inline constexpr std::uint8_t checkVersion = 0x12;
inline constexpr std::uint8_t openSession = 0x52;
inline constexpr std::uint8_t readBackData = 0x60;
inline constexpr std::uint8_t queryDeviceInfo = 0x64;
}  // namespace code

// Byte 5 of QueryDeviceInfo, and of the device's answer to it.
inline constexpr std::uint8_t deviceInfoAsk = 0x44;
inline constexpr std::uint8_t deviceInfoAnswer = 0x45;

// Whole lengths of the host's fixed-size messages.
namespace length {
inline constexpr std::size_t identityRequest = 6;
inline constexpr std::size_t openSession = 6;
inline constexpr std::size_t queryDeviceInfo = 7;
inline constexpr std::size_t checkVersion = 8;
inline constexpr std::size_t startUpdate = 6;
inline constexpr std::size_t finishUpdate = 6;
inline constexpr std::size_t eraseRange = 16;
// WriteBlock: header with address and data length (12), CRC septets (5)
// and F7 around the packed data.
inline constexpr std::size_t writeBlockFrame = 18;
}  // namespace length

// A data length travels as two septets.
inline constexpr std::size_t maxBlockData = 16383;

}  // namespace updater::emulator
