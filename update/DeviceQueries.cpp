#include "update/DeviceQueries.h"

#include "update/CommandExchange.h"
#include "protocol/HostMessages.h"

namespace updater {

int ReadDeviceInfo(UpdateSession& session, BootTag& bootTag) {
    auto& buffer = session.storage.transmitBuffer;
    const std::size_t length = BuildQueryDeviceInfo(buffer.data(), session.DeviceIdByte());
    const CommandReply reply =
        Exchange(session, length, replyKind::deviceInfo, session.timing.deviceInfoLimit);
    if (!reply.Succeeded()) {
        return -1;
    }
    bootTag = session.storage.bootTag;
    return 0;
}

int ConfirmVersion(UpdateSession& session, std::uint8_t versionCode) {
    auto& buffer = session.storage.transmitBuffer;
    const std::size_t length =
        BuildCheckVersion(buffer.data(), session.DeviceIdByte(), versionCode);
    const CommandReply reply =
        Exchange(session, length, replyKind::status, session.timing.versionLimit);
    return reply.Succeeded() ? 0 : -1;
}

}  // namespace updater
