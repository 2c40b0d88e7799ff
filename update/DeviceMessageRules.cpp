/*
 * Turns one received SysEx message into an action: a reply to signal, an answer to send, or
 * nothing. The second byte picks the maker or the universal rules, and the byte at index 4 picks
 * the case within them. Nothing is sent or signalled here; the one side effect is ReadBack
 * appending to the store. RulesAnswerDevice tells from the same bytes, without that side effect,
 * whether the action would carry an answer.
 */
#include "update/DeviceMessageRules.h"

#include "protocol/BlockCrc.h"
#include "protocol/DeviceConstants.h"
#include "protocol/HostMessages.h"
#include "protocol/Pack7in8.h"
#include "protocol/Septets.h"
#include "update/ReplyEvent.h"

namespace updater {
namespace {

using Action = DeviceMessageAction;
using Answer = DeviceMessageAction::Answer;

Action Signal(unsigned kind, std::optional<int> status) {
    Action action;
    action.replyKind = kind;
    action.status = status;
    return action;
}

Action Respond(Answer answer) {
    Action action;
    action.answer = answer;
    return action;
}

Action WithData(Action action, std::span<const std::uint8_t> m) {
    // Takes m[6] to m[9], so the caller must have checked for at least ten bytes.
    for (std::size_t i = 0; i < action.data.size(); ++i) {
        action.data[i] = m[6 + i];
    }
    return action;
}

// Message length needed to read byte `index`.
constexpr std::size_t Reaches(std::size_t index) {
    return index + 1;
}

Action ReadBack(std::span<const std::uint8_t> m, ReadBackStore& store) {
    if (m.size() < Reaches(5)) {
        return {};
    }
    if (m[5] != 0x04) {
        return Signal(replyKind::readBack, std::nullopt);
    }
    if (m.size() < Reaches(6)) {
        return {};
    }
    if (m[6] != 0x30) {
        return Signal(replyKind::readBack, 1);
    }
    if (m.size() < Reaches(10)) {
        return {};
    }
    // Two septets, the low one first: 0x10 and 0x02 give 16 + 256 = 272 bytes of unpacked data.
    const std::size_t length = m[9] + 128u * m[10];
    const std::size_t packed = PackedLength(length);
    const std::size_t crcAt = 11 + packed;
    // Five bytes are required from crcAt on: with 16 packed bytes the checksum starts at index 27
    // and the message must have at least 32 bytes.
    if (m.size() < Reaches(crcAt + 4)) {
        return {};
    }
    // Data that would not fit behind what is stored is not stored at all.
    if (length > store.area.size() - store.total) {
        return Signal(replyKind::readBack, 1);
    }
    std::uint8_t* target = store.area.data() + store.total;
    Unpack7in8(target, m.data() + 11, packed);
    if (BlockCrc(target, length) != JoinSeptets(m.data() + crcAt)) {
        return Signal(replyKind::readBack, 1);
    }
    // The total moves on only after the checksum matches, so the bytes of a bad block lie beyond
    // it and the next block overwrites them. The room test above keeps this sum within the area,
    // so that its own subtraction does not wrap on the next block.
    store.total += length;
    return Signal(replyKind::readBack, 0);
}

Action MakerMessage(std::span<const std::uint8_t> m, ReadBackStore& readBack) {
    if (m.size() < Reaches(4)) {
        return {};
    }
    switch (m[4]) {
        case command::deviceStatus:
            if (m.size() < Reaches(5)) {
                return {};
            }
            return Signal(replyKind::status, m[5]);
        case 0x01:
        case 0x04:
        case 0x05:
            return Respond(Answer::makerAccept);
        case 0x02:
            // This command counts as status 0 by its arrival alone; no status byte is read.
            return Signal(replyKind::status, 0);
        case 0x03:
            return {};
        case command::readBackData:
            return ReadBack(m, readBack);
        case command::queryDeviceInfo:
            if (m.size() < Reaches(5) || m[5] != queryDeviceInfoAnswer) {
                return {};
            }
            if (m.size() < Reaches(9)) {
                return {};
            }
            return WithData(Signal(replyKind::deviceInfo, 0), m);
        default:
            return Respond(Answer::makerReject);
    }
}

Action UniversalMessage(std::span<const std::uint8_t> m) {
    if (m.size() < Reaches(3) || m[3] != 0x06) {
        return {};
    }
    if (m.size() < Reaches(4)) {
        return {};
    }
    switch (m[4]) {
        case 0x01:
            return Respond(Answer::hostIdentityReply);
        case 0x02:
            if (m.size() < Reaches(9)) {
                return {};
            }
            return WithData(Signal(replyKind::identity, 0), m);
        default:
            return Respond(Answer::makerReject);
    }
}

}  // namespace

DeviceMessageAction ApplyDeviceMessageRules(std::span<const std::uint8_t> m,
                                            ReadBackStore& readBack) {
    if (m.size() < Reaches(1) || m[0] != sysExStart) {
        return {};
    }
    if (m[1] == makerId) {
        return MakerMessage(m, readBack);
    }
    if (m[1] == universalNonRealTime) {
        return UniversalMessage(m);
    }
    return {};
}

bool RulesAnswerDevice(std::span<const std::uint8_t> m) {
    // The cases below mirror the rules above: a command that gains or loses a Respond there must
    // change here too, or a caller that may not block is told wrong.
    if (m.size() < Reaches(4) || m[0] != sysExStart) {
        return false;
    }
    if (m[1] == makerId) {
        switch (m[4]) {
            case command::deviceStatus:
            case 0x02:
            case 0x03:
            case command::readBackData:
            case command::queryDeviceInfo:
                return false;
            default:
                return true;
        }
    }
    return m[1] == universalNonRealTime && m[3] == 0x06 && m[4] != 0x02;
}

}  // namespace updater
