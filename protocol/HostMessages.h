// Every message the host sends, built byte for byte. Builders write at `out`
// (which must have room for the message) and return the message's length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/DeviceConstants.h"
#include "protocol/Pack7in8.h"

namespace updater {

inline constexpr std::uint8_t sysExStart = 0xF0;
inline constexpr std::uint8_t sysExEnd = 0xF7;
inline constexpr std::uint8_t universalNonRealTime = 0x7E;

// Byte 4 of a maker message.
namespace command {
inline constexpr std::uint8_t deviceStatus = 0x00;  // also MakerAck
inline constexpr std::uint8_t startUpdate = 0x01;
inline constexpr std::uint8_t writeBlock = 0x02;
inline constexpr std::uint8_t finishUpdate = 0x04;
inline constexpr std::uint8_t eraseRange = 0x0A;
inline constexpr std::uint8_t checkVersion = 0x12;
inline constexpr std::uint8_t openSession = 0x52;
inline constexpr std::uint8_t readBackData = 0x60;
inline constexpr std::uint8_t queryDeviceInfo = 0x64;
}  // namespace command

// Byte 5 of QueryDeviceInfo and of the device's reply to it.
inline constexpr std::uint8_t queryDeviceInfoAsk = 0x44;
inline constexpr std::uint8_t queryDeviceInfoAnswer = 0x45;

inline constexpr std::array<std::uint8_t, 6> identityRequest = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};

inline constexpr std::size_t hostIdentityReplyLength = 15;
inline constexpr std::size_t openSessionLength = 6;
inline constexpr std::size_t queryDeviceInfoLength = 7;
inline constexpr std::size_t checkVersionLength = 8;
inline constexpr std::size_t startUpdateLength = 6;
inline constexpr std::size_t finishUpdateLength = 6;
inline constexpr std::size_t eraseRangeLength = 16;
inline constexpr std::size_t makerAckLength = 7;

// Data lengths travel as two septets.
inline constexpr std::size_t maxWriteBlockData = 16383;
constexpr std::size_t WriteBlockLength(std::size_t n) {
    return PackedLength(n) + 18;
}

// The program's own Identity Reply, naming the identity last accepted.
std::array<std::uint8_t, hostIdentityReplyLength> BuildHostIdentityReply(
    const DeviceIdentity& accepted);

std::size_t BuildOpenSession(std::uint8_t* out, std::uint8_t deviceIdByte);
std::size_t BuildQueryDeviceInfo(std::uint8_t* out, std::uint8_t deviceIdByte);
std::size_t BuildCheckVersion(std::uint8_t* out, std::uint8_t deviceIdByte,
                              std::uint32_t versionCode);
std::size_t BuildStartUpdate(std::uint8_t* out, std::uint8_t deviceIdByte);
std::size_t BuildFinishUpdate(std::uint8_t* out, std::uint8_t deviceIdByte);
std::size_t BuildEraseRange(std::uint8_t* out, std::uint8_t deviceIdByte, std::uint32_t address,
                            std::uint32_t size);
// `length` must not exceed maxWriteBlockData; `out` needs WriteBlockLength(length) bytes.
std::size_t BuildWriteBlock(std::uint8_t* out, std::uint8_t deviceIdByte, const std::uint8_t* data,
                            std::uint32_t address, std::uint32_t length);
// result 0 accepts; anything else is sent as a reject (0x01).
std::size_t BuildMakerAck(std::uint8_t* out, std::uint8_t deviceIdByte, int result);

}  // namespace updater
