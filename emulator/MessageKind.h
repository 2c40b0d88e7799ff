// What a host message asks for, judged from its first bytes only. Used to
// log messages and to aim injected faults; the device model checks the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string_view>

namespace updater::emulator {

enum class MessageKind {
    identityRequest,
    identityReply,  // the host's own identity, answering the device's request
    openSession,
    queryDeviceInfo,
    checkVersion,
    startUpdate,
    eraseRange,
    writeBlock,
    finishUpdate,
    makerAck,
    other,  // anything else: not SysEx, unknown codes, too short to tell
};

inline constexpr std::size_t messageKindCount = static_cast<std::size_t>(MessageKind::other) + 1;

MessageKind ClassifyHostMessage(std::span<const std::uint8_t> message);

std::string_view KindName(MessageKind kind);

// By name, so that test failures read "WriteBlock" rather than a number.
std::ostream& operator<<(std::ostream& out, MessageKind kind);

}  // namespace updater::emulator
