/*
 * Builds commands in the caller's buffer and passes them to the port through SendSysEx, which
 * turns the port's answer into 0 or -1. Each build overwrites the buffer, so one command must be
 * sent before the next is built.
 */
#include "protocol/SysExSender.h"

#include <array>

#include "protocol/HostMessages.h"

namespace updater {

int SendSysEx(midi::MidiOutPort& port, const std::uint8_t* bytes, std::size_t length) {
    return port.SendLong(std::span<const std::uint8_t>(bytes, length)) == 1 ? 0 : -1;
}

int SendWriteBlock(midi::MidiOutPort& port, TransmitBuffer& buffer, std::uint8_t deviceIdByte,
                   const std::uint8_t* data, std::uint32_t address, std::uint32_t length) {
    // Checked before anything is built: two septets hold at most 127 * 128 + 127 = 16383.
    if (length > maxWriteBlockData) {
        return -1;
    }
    // The longest block packs to 18724 bytes, 18742 with its framing.
    static_assert(WriteBlockLength(maxWriteBlockData) <= transmitBufferSize);
    const std::size_t size = BuildWriteBlock(buffer.data(), deviceIdByte, data, address, length);
    return SendSysEx(port, buffer.data(), size);
}

int SendEraseRange(midi::MidiOutPort& port, TransmitBuffer& buffer, std::uint8_t deviceIdByte,
                   std::uint32_t address, std::uint32_t size) {
    const std::size_t length = BuildEraseRange(buffer.data(), deviceIdByte, address, size);
    return SendSysEx(port, buffer.data(), length);
}

void SendMakerAck(midi::MidiOutPort& port, const SharedIdentity& activeIdentity, int result) {
    std::array<std::uint8_t, makerAckLength> frame{};
    BuildMakerAck(frame.data(), activeIdentity.Load()[0], result);
    SendSysEx(port, frame.data(), frame.size());
}

}  // namespace updater
