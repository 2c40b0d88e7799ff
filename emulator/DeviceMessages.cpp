/*
 * Assembles the emulated device's outgoing SysEx messages as byte vectors, without keeping any
 * state. Maker messages share a five-byte opening, to which each builder adds its payload and the
 * end byte. Values go in as given, without masking, so callers must pass 7-bit bytes; only the
 * read-back data is packed here.
 */
#include "emulator/DeviceMessages.h"

#include "emulator/WireLayout.h"

namespace updater::emulator {
namespace {

// Leaves the frame open: each caller must append sysExEnd. The device id lands at index 3, the
// code at 4 and the payload from 5 on.
Bytes MakerFrame(std::uint8_t deviceIdByte, std::uint8_t code) {
    return {sysExStart, makerId, 0x00, deviceIdByte, code};
}

}  // namespace

Bytes BuildIdentityReply(std::uint8_t channel, const DeviceIdentity& identity,
                         const VersionBytes& version) {
    return {sysExStart, universalNonRealTime, channel,     0x06,        0x02,
            makerId,    identity[0],          identity[1], identity[2], identity[3],
            version[0], version[1],           version[2],  version[3],  sysExEnd};
}

Bytes BuildDeviceStatus(std::uint8_t deviceIdByte, std::uint8_t status) {
    Bytes out = MakerFrame(deviceIdByte, code::deviceStatus);
    out.push_back(status);
    out.push_back(sysExEnd);
    return out;
}

Bytes BuildDeviceInfoReply(std::uint8_t deviceIdByte, const BootTag& bootTag, std::uint8_t extra) {
    // The answer carries the same code as the query; the deviceInfoAnswer byte after it marks the
    // direction.
    Bytes out = MakerFrame(deviceIdByte, code::queryDeviceInfo);
    out.push_back(deviceInfoAnswer);
    out.insert(out.end(), bootTag.begin(), bootTag.end());
    out.push_back(extra);
    out.push_back(sysExEnd);
    return out;
}

Bytes BuildDeviceIdentityRequest(std::uint8_t channel) {
    return {sysExStart, universalNonRealTime, channel, 0x06, 0x01, sysExEnd};
}

Bytes BuildMakerCommand(std::uint8_t deviceIdByte, std::uint8_t code,
                        std::span<const std::uint8_t> payload) {
    Bytes out = MakerFrame(deviceIdByte, code);
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(sysExEnd);
    return out;
}

std::optional<Bytes> BuildReadBackData(std::uint8_t deviceIdByte,
                                       std::span<const std::uint8_t> data) {
    // Checked first because AppendSeptets silently drops the bits that do not fit; two septets
    // reach 16,383 at most. A length of 4,096 is sent as 00 20.
    if (data.size() > maxBlockData) {
        return std::nullopt;
    }
    Bytes out = MakerFrame(deviceIdByte, code::readBackData);
    // Bytes 7 and 8 are not examined by the host; the device sends zeros.
    const std::uint8_t head[] = {0x04, 0x30, 0x00, 0x00};
    out.insert(out.end(), std::begin(head), std::end(head));
    AppendSeptets(out, static_cast<std::uint32_t>(data.size()), 2);
    AppendSevenInEight(out, data);
    // The CRC covers the raw data, not its packed form, and needs five septets for its 32 bits.
    AppendSeptets(out, BitwiseBlockCrc(data), 5);
    out.push_back(sysExEnd);
    return out;
}

}  // namespace updater::emulator
