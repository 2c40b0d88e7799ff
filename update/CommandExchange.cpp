#include "update/CommandExchange.h"

#include "protocol/SysExSender.h"

namespace updater {

CommandReply AwaitReply(UpdateSession& session, std::chrono::milliseconds limit) {
    ReplyEvent& event = session.context.replyEvent;
    CommandReply reply;
    reply.result = event.Wait(limit);
    if (reply.result == WaitResult::reply) {
        reply.status = session.context.replyStatus.load();
        reply.kind = event.TakenKind();
        if (event.Aborted()) {
            reply.result = WaitResult::abort;
        }
    }
    return reply;
}

CommandReply Exchange(UpdateSession& session, std::size_t length, unsigned kinds,
                      std::chrono::milliseconds limit) {
    ExpectReply(session, kinds);
    SendSysEx(session.midiOut, session.storage.transmitBuffer.data(), length);
    return AwaitReply(session, limit);
}

}  // namespace updater
