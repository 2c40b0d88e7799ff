#include "update/DeviceQueries.h"

#include "update/CommandExchange.h"
#include "protocol/HostMessages.h"

namespace updater {

int ReadDeviceInfo(RunSetup& run, BootTag& bootTag) {
    auto& buffer = run.storage.transmitBuffer;
    const std::size_t length = BuildQueryDeviceInfo(buffer.data(), run.DeviceIdByte());
    // A device that cannot report its tag answers with a status: no need to
    // wait out the limit for a tag that will not come.
    const CommandReply reply = Exchange(run, length, replyKind::deviceInfo | replyKind::status,
                                        run.timing.deviceInfoLimit);
    if (!reply.Succeeded() || reply.kind != replyKind::deviceInfo) {
        return -1;
    }
    bootTag = run.storage.bootTag;
    return 0;
}

int ConfirmVersion(RunSetup& run, std::uint8_t versionCode) {
    auto& buffer = run.storage.transmitBuffer;
    const std::size_t length =
        BuildCheckVersion(buffer.data(), run.DeviceIdByte(), versionCode);
    const CommandReply reply =
        Exchange(run, length, replyKind::status, run.timing.versionLimit);
    return reply.Succeeded() ? 0 : -1;
}

}  // namespace updater
