// Host messages as byte vectors, built by the program's own builders.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/DeviceConstants.h"
#include "protocol/HostMessages.h"

namespace updater::emulator::testing {

using Bytes = std::vector<std::uint8_t>;
inline constexpr std::uint8_t hostIdByte = supportedIdentities[0][0];

template <typename Build>
Bytes Built(std::size_t room, Build build) {
    Bytes out(room);
    out.resize(build(out.data()));
    return out;
}

inline Bytes IdentityRequest() {
    return {identityRequest.begin(), identityRequest.end()};
}
inline Bytes OpenSession() {
    return Built(openSessionLength, [](auto* o) { return BuildOpenSession(o, hostIdByte); });
}
inline Bytes QueryDeviceInfo() {
    return Built(queryDeviceInfoLength,
                 [](auto* o) { return BuildQueryDeviceInfo(o, hostIdByte); });
}
inline Bytes CheckVersion(std::uint32_t version) {
    return Built(checkVersionLength,
                 [&](auto* o) { return BuildCheckVersion(o, hostIdByte, version); });
}
inline Bytes StartUpdate() {
    return Built(startUpdateLength, [](auto* o) { return BuildStartUpdate(o, hostIdByte); });
}
inline Bytes FinishUpdate() {
    return Built(finishUpdateLength, [](auto* o) { return BuildFinishUpdate(o, hostIdByte); });
}
inline Bytes EraseRange(std::uint32_t address, std::uint32_t size) {
    return Built(eraseRangeLength,
                 [&](auto* o) { return BuildEraseRange(o, hostIdByte, address, size); });
}
inline Bytes WriteBlock(std::uint32_t address, const Bytes& data) {
    return Built(WriteBlockLength(data.size()), [&](auto* o) {
        return BuildWriteBlock(o, hostIdByte, data.data(), address,
                               static_cast<std::uint32_t>(data.size()));
    });
}

// The DeviceStatus the emulated device answers with.
inline Bytes Status(std::uint8_t status) {
    return {0xF0, makerId, 0x00, hostIdByte, 0x00, status, 0xF7};
}

}  // namespace updater::emulator::testing
