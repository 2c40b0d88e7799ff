/*
 * Sorts a host message into a kind by a few header bytes, and gives each kind a printable name.
 * Byte 1 chooses between the universal and the maker branch, then byte 4 picks the kind. Neither
 * the total length nor the closing byte is tested, so a truncated WriteBlock still counts as a
 * WriteBlock, both for the fault plan and for the received log.
 */
#include "emulator/MessageKind.h"

#include <ostream>

#include "emulator/WireLayout.h"
#include "protocol/DeviceConstants.h"

namespace updater::emulator {

MessageKind ClassifyHostMessage(std::span<const std::uint8_t> message) {
    // Every kind is told apart by bytes 0, 1, 3 and 4.
    if (message.size() < 5 || message[0] != sysExStart) {
        return MessageKind::other;
    }
    if (message[1] == universalNonRealTime) {
        // Byte 2 is not looked at, so F0 7E 00 06 01 and F0 7E 7F 06 01 are both an
        // identityRequest.
        if (message[3] != 0x06) {
            return MessageKind::other;
        }
        switch (message[4]) {
            case 0x01:
                return MessageKind::identityRequest;
            case 0x02:
                return MessageKind::identityReply;
            default:
                return MessageKind::other;
        }
    }
    if (message[1] != makerId) {
        return MessageKind::other;
    }
    // Byte 3 plays no part in this branch. A code without a case here, such as readBackData, ends
    // up as other.
    switch (message[4]) {
        case code::deviceStatus:
            return MessageKind::makerAck;
        case code::openSession:
            return MessageKind::openSession;
        case code::queryDeviceInfo:
            return MessageKind::queryDeviceInfo;
        case code::checkVersion:
            return MessageKind::checkVersion;
        case code::startUpdate:
            return MessageKind::startUpdate;
        case code::eraseRange:
            return MessageKind::eraseRange;
        case code::writeBlock:
            return MessageKind::writeBlock;
        case code::finishUpdate:
            return MessageKind::finishUpdate;
        default:
            return MessageKind::other;
    }
}

std::string_view KindName(MessageKind kind) {
    switch (kind) {
        case MessageKind::identityRequest:
            return "IdentityRequest";
        case MessageKind::identityReply:
            return "IdentityReply";
        case MessageKind::openSession:
            return "OpenSession";
        case MessageKind::queryDeviceInfo:
            return "QueryDeviceInfo";
        case MessageKind::checkVersion:
            return "CheckVersion";
        case MessageKind::startUpdate:
            return "StartUpdate";
        case MessageKind::eraseRange:
            return "EraseRange";
        case MessageKind::writeBlock:
            return "WriteBlock";
        case MessageKind::finishUpdate:
            return "FinishUpdate";
        case MessageKind::makerAck:
            return "MakerAck";
        // There is no default, so a compiler can warn when a new kind has no name here. A value
        // outside the enumerators also gets "other".
        case MessageKind::other:
            break;
    }
    return "other";
}

std::ostream& operator<<(std::ostream& out, MessageKind kind) {
    return out << KindName(kind);
}

}  // namespace updater::emulator
