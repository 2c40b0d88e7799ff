#include "update/DeviceQueries.h"

#include "update/CommandExchange.h"
#include "protocol/HostMessages.h"

namespace updater {

int ReadDeviceInfo(UpdateSession& session, BootTag& bootTag) {
    auto& buffer = session.storage.transmitBuffer;
    const std::size_t length = BuildQueryDeviceInfo(buffer.data(), session.DeviceIdByte());
    // A device that cannot report its tag answers with a status: no need to
    // wait out the limit for a tag that will not come.
    const CommandReply reply = Exchange(session, length, replyKind::deviceInfo | replyKind::status,
                                        session.timing.deviceInfoLimit);
    if (!reply.Succeeded() || reply.kind != replyKind::deviceInfo) {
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
