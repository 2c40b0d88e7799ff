// Every message the emulated device sends, built byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "emulator/DeviceEncodings.h"
#include "protocol/DeviceConstants.h"

namespace updater::emulator {

using VersionBytes = std::array<std::uint8_t, 4>;
using BootTag = std::array<std::uint8_t, 4>;

// F0 7E channel 06 02 maker fam-lo fam-hi model-lo model-hi v0 v1 v2 v3 F7
Bytes BuildIdentityReply(std::uint8_t channel, const DeviceIdentity& identity,
                         const VersionBytes& version);

// F0 maker 00 dev 00 status F7
Bytes BuildDeviceStatus(std::uint8_t deviceIdByte, std::uint8_t status);

// F0 maker 00 dev 64 45 t0 t1 t2 t3 extra F7
Bytes BuildDeviceInfoReply(std::uint8_t deviceIdByte, const BootTag& bootTag, std::uint8_t extra);

// F0 7E channel 06 01 F7: the device asks who the host is.
Bytes BuildDeviceIdentityRequest(std::uint8_t channel);

// F0 maker 00 dev code payload F7
Bytes BuildMakerCommand(std::uint8_t deviceIdByte, std::uint8_t code,
                        std::span<const std::uint8_t> payload);

// F0 maker 00 dev 60 04 30 00 00 L0 L1 packed-data crc(5) F7. Nothing when the
// data is too long for the two-septet length.
std::optional<Bytes> BuildReadBackData(std::uint8_t deviceIdByte,
                                       std::span<const std::uint8_t> data);

}  // namespace updater::emulator
