/*
 * Starts expecting a reply before the command is sent, so that a fast answer is not missed, then
 * waits and turns the event's outcome into a CommandReply.
 */
#include "update/CommandExchange.h"

#include "protocol/SysExSender.h"

namespace updater {

CommandReply AwaitReply(RunSetup& run, std::chrono::milliseconds limit) {
    ReplyEvent& event = run.context.replyEvent;
    CommandReply reply;
    if (DeviceGone(run)) {
        return reply;
    }
    reply.result = event.Wait(limit);
    if (reply.result == WaitResult::reply) {
        reply.status = run.context.replyStatus.load();
        reply.kind = event.TakenKind();
        // An abort wins over a reply already read, so callers must look at result before status or
        // kind.
        if (event.Aborted()) {
            reply.result = WaitResult::abort;
        }
    }
    return reply;
}

CommandReply Exchange(RunSetup& run, std::size_t length, unsigned kinds,
                      std::chrono::milliseconds limit) {
    ExpectReply(run, kinds);
    SendSysEx(run.midiOut, run.storage.transmitBuffer.data(), length);
    return AwaitReply(run, limit);
}

}  // namespace updater
