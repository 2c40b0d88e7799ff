// Host messages as byte vectors, written out from their layouts with the
// device's own encoders: the host's builders are what the device checks, so
// these tests never use them.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/DeviceEncodings.h"
#include "protocol/DeviceConstants.h"

namespace updater::emulator::testing {

using Bytes = std::vector<std::uint8_t>;
inline constexpr std::uint8_t hostIdByte = supportedIdentities[0][0];

// F0 maker 00 dev code
inline Bytes MakerHead(std::uint8_t code, std::uint8_t deviceIdByte = hostIdByte) {
    return {0xF0, makerId, 0x00, deviceIdByte, code};
}
inline Bytes Ended(Bytes message) {
    message.push_back(0xF7);
    return message;
}

inline Bytes IdentityRequest() {
    return {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
}
inline Bytes OpenSession(std::uint8_t deviceIdByte = hostIdByte) {
    return Ended(MakerHead(0x52, deviceIdByte));
}
inline Bytes QueryDeviceInfo() {
    return {0xF0, makerId, 0x00, hostIdByte, 0x64, 0x44, 0xF7};
}
inline Bytes CheckVersion(std::uint32_t version) {
    Bytes m = MakerHead(0x12);
    AppendSeptets(m, version, 2);
    return Ended(m);
}
inline Bytes StartUpdate() {
    return Ended(MakerHead(0x01));
}
inline Bytes FinishUpdate() {
    return Ended(MakerHead(0x04));
}
inline Bytes EraseRange(std::uint32_t address, std::uint32_t size) {
    Bytes m = MakerHead(0x0A);
    AppendSeptets(m, address, 5);
    AppendSeptets(m, size, 5);
    return Ended(m);
}
inline Bytes WriteBlock(std::uint32_t address, const Bytes& data) {
    Bytes m = MakerHead(0x02);
    AppendSeptets(m, address, 5);
    AppendSeptets(m, static_cast<std::uint32_t>(data.size()), 2);
    AppendSevenInEight(m, data);
    AppendSeptets(m, BitwiseBlockCrc(data), 5);
    return Ended(m);
}
// The host's acknowledgement of a device command: 0 accepts, 1 rejects.
inline Bytes MakerAck(std::uint8_t result) {
    return {0xF0, makerId, 0x00, hostIdByte, 0x00, result, 0xF7};
}

// The DeviceStatus the emulated device answers with.
inline Bytes Status(std::uint8_t status) {
    return {0xF0, makerId, 0x00, hostIdByte, 0x00, status, 0xF7};
}

}  // namespace updater::emulator::testing
