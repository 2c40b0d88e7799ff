// Sending whole SysEx messages through the output port. Each call blocks until
// the platform reports its message sent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "midi/MidiOutPort.h"
#include "protocol/SharedIdentity.h"

namespace updater {

// Where the worker builds its commands: room for the longest WriteBlock.
inline constexpr std::size_t transmitBufferSize = 65'536;
using TransmitBuffer = std::array<std::uint8_t, transmitBufferSize>;

// 0 when the whole message was sent, -1 when not (port closed or refused).
int SendSysEx(midi::MidiOutPort& port, const std::uint8_t* bytes, std::size_t length);

// Build their command in `buffer` and send it; the result of SendSysEx. A
// block longer than the length field can carry is refused with -1.
int SendWriteBlock(midi::MidiOutPort& port, TransmitBuffer& buffer, std::uint8_t deviceIdByte,
                   const std::uint8_t* data, std::uint32_t address, std::uint32_t length);
int SendEraseRange(midi::MidiOutPort& port, TransmitBuffer& buffer, std::uint8_t deviceIdByte,
                   std::uint32_t address, std::uint32_t size);

// Acknowledges a device's maker command: 0 accepts, anything else rejects.
// Built in a frame of its own, so it may go out from the timer thread while
// the worker's command is under way in the transmit buffer.
void SendMakerAck(midi::MidiOutPort& port, const SharedIdentity& activeIdentity, int result);

}  // namespace updater
