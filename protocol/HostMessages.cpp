/*
 * Lays out the messages that the host sends as MIDI System Exclusive frames. Each maker command
 * starts with the same five bytes, continues with its arguments and closes with sysExEnd; its
 * builder returns the total length. Those builders write into the caller's buffer without knowing
 * its size, so the caller must provide room for the whole message. Data bytes within such a frame
 * must stay below 0x80, which is why numbers are split into septets and block data is packed.
 */
#include "protocol/HostMessages.h"

#include "protocol/BlockCrc.h"
#include "protocol/Septets.h"

namespace updater {
namespace {

// Bytes 0-4 of every host maker command.
void PutMakerFrame(std::uint8_t* out, std::uint8_t deviceIdByte, std::uint8_t code) {
    out[0] = sysExStart;
    out[1] = makerId;
    out[2] = 0x00;
    out[3] = deviceIdByte;
    out[4] = code;
}

std::size_t BuildBareCommand(std::uint8_t* out, std::uint8_t deviceIdByte, std::uint8_t code) {
    PutMakerFrame(out, deviceIdByte, code);
    out[5] = sysExEnd;
    return 6;
}

}  // namespace

// The accepted identity bytes are copied unchanged, so they must already be 7-bit values. The four
// revision bytes are ASCII digits, not numbers.
std::array<std::uint8_t, hostIdentityReplyLength> BuildHostIdentityReply(
    const DeviceIdentity& accepted) {
    return {sysExStart,  universalNonRealTime, 0x00, 0x06, 0x02, makerId, accepted[0], accepted[1],
            accepted[2], accepted[3],          '1',  '0',  '0',  '0',     sysExEnd};
}

std::size_t BuildOpenSession(std::uint8_t* out, std::uint8_t deviceIdByte) {
    return BuildBareCommand(out, deviceIdByte, command::openSession);
}

std::size_t BuildQueryDeviceInfo(std::uint8_t* out, std::uint8_t deviceIdByte) {
    PutMakerFrame(out, deviceIdByte, command::queryDeviceInfo);
    out[5] = queryDeviceInfoAsk;
    out[6] = sysExEnd;
    return queryDeviceInfoLength;
}

std::size_t BuildCheckVersion(std::uint8_t* out, std::uint8_t deviceIdByte,
                              std::uint32_t versionCode) {
    PutMakerFrame(out, deviceIdByte, command::checkVersion);
    // Two septets carry 14 bits, so a version code up to 16383 fits.
    PutSeptets(out + 5, versionCode, 2);
    out[7] = sysExEnd;
    return checkVersionLength;
}

std::size_t BuildStartUpdate(std::uint8_t* out, std::uint8_t deviceIdByte) {
    return BuildBareCommand(out, deviceIdByte, command::startUpdate);
}

std::size_t BuildFinishUpdate(std::uint8_t* out, std::uint8_t deviceIdByte) {
    return BuildBareCommand(out, deviceIdByte, command::finishUpdate);
}

std::size_t BuildEraseRange(std::uint8_t* out, std::uint8_t deviceIdByte, std::uint32_t address,
                            std::uint32_t size) {
    PutMakerFrame(out, deviceIdByte, command::eraseRange);
    // Five septets carry 35 bits, enough for any 32-bit address or size. The two fields fill bytes
    // 5 to 14, which puts the end byte at 15.
    PutSeptets(out + 5, address, 5);
    PutSeptets(out + 10, size, 5);
    out[15] = sysExEnd;
    return eraseRangeLength;
}

// The message length varies with the packed data, so all positions after the data are counted from
// packed. If packed is 8, the data fills bytes 12 to 19, the CRC 20 to 24, the end byte sits at 25
// and 26 is returned.
std::size_t BuildWriteBlock(std::uint8_t* out, std::uint8_t deviceIdByte, const std::uint8_t* data,
                            std::uint32_t address, std::uint32_t length) {
    PutMakerFrame(out, deviceIdByte, command::writeBlock);
    PutSeptets(out + 5, address, 5);
    // This is the count of bytes before packing, and its two septets limit a block to 16383 bytes.
    PutSeptets(out + 10, length, 2);
    const std::size_t packed = Pack7in8(out + 12, data, length);
    // The CRC covers the original data, not the packed form, so a receiver has to unpack before it
    // can compare.
    PutSeptets(out + 12 + packed, BlockCrc(data, length), 5);
    out[17 + packed] = sysExEnd;
    return packed + 18;
}

std::size_t BuildMakerAck(std::uint8_t* out, std::uint8_t deviceIdByte, int result) {
    PutMakerFrame(out, deviceIdByte, command::deviceStatus);
    // Any nonzero result is sent as 0x01, so a negative or large code cannot put an invalid byte
    // into the frame.
    out[5] = result == 0 ? 0x00 : 0x01;
    out[6] = sysExEnd;
    return makerAckLength;
}

}  // namespace updater
