#include "emulator/MessageKind.h"

#include "protocol/DeviceConstants.h"
#include "protocol/HostMessages.h"

namespace updater::emulator {

MessageKind ClassifyHostMessage(std::span<const std::uint8_t> message) {
    // Every kind is told apart by bytes 0, 1, 3 and 4.
    if (message.size() < 5 || message[0] != sysExStart) {
        return MessageKind::other;
    }
    if (message[1] == universalNonRealTime) {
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
    switch (message[4]) {
        case command::deviceStatus:
            return MessageKind::makerAck;
        case command::openSession:
            return MessageKind::openSession;
        case command::queryDeviceInfo:
            return MessageKind::queryDeviceInfo;
        case command::checkVersion:
            return MessageKind::checkVersion;
        case command::startUpdate:
            return MessageKind::startUpdate;
        case command::eraseRange:
            return MessageKind::eraseRange;
        case command::writeBlock:
            return MessageKind::writeBlock;
        case command::finishUpdate:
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
        case MessageKind::other:
            break;
    }
    return "other";
}

}  // namespace updater::emulator
