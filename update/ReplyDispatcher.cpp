/*
 * Drains the MIDI input queue, runs the device-message rules over each message, sends the answer
 * those rules call for, and offers what is left to the worker through the reply event. Both drains
 * hold one mutex for their whole loop, so a message is handled and popped before another thread
 * can look at the queue. HandleMessage takes no lock itself and relies on its caller for that.
 */
#include "update/ReplyDispatcher.h"

#include "update/DeviceMessageRules.h"
#include "protocol/HostMessages.h"
#include "protocol/SysExSender.h"

namespace updater {

void ReplyDispatcher::DispatchReplies() {
    std::lock_guard lock(dispatching_);
    while (const auto message = midiIn_.Front()) {
        HandleMessage(*message);
        midiIn_.PopFront();
    }
}

bool ReplyDispatcher::DispatchWithoutBlocking() {
    std::unique_lock lock(dispatching_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return false;
    }
    while (const auto message = midiIn_.Front()) {
        // Kept in its place, so that nothing behind it overtakes it.
        if (RulesAnswerDevice(*message)) {
            return false;
        }
        HandleMessage(*message);
        midiIn_.PopFront();
    }
    return true;
}

void ReplyDispatcher::HandleMessage(std::span<const std::uint8_t> message) {
    const DeviceMessageAction action = ApplyDeviceMessageRules(message, storage_.readBack);
    using Answer = DeviceMessageAction::Answer;
    switch (action.answer) {
        case Answer::none:
            break;
        case Answer::makerAccept:
            SendMakerAck(midiOut_, storage_.activeIdentity, 0);
            break;
        case Answer::makerReject:
            SendMakerAck(midiOut_, storage_.activeIdentity, 1);
            break;
        case Answer::hostIdentityReply: {
            const auto reply = storage_.hostIdentityReply.Frame();
            SendSysEx(midiOut_, reply.data(), reply.size());
            break;
        }
    }
    // Kind 0 means the message holds nothing for the worker, so it never reaches the event and is
    // not counted as unanswering.
    if (action.replyKind == 0) {
        return;
    }
    // Runs only if the event accepts the reply; a late or unexpected one therefore cannot
    // overwrite data the worker may be reading.
    const auto store = [this, &action] {
        if (action.replyKind == replyKind::identity) {
            context_.deviceIdentity = action.data;
        } else if (action.replyKind == replyKind::deviceInfo) {
            storage_.bootTag = action.data;
        }
    };
    context_.replyEvent.Deliver(action.replyKind, action.status, store);
}

void ReplyDispatcher::OnReceiveTick(void* user) {
    static_cast<ReplyDispatcher*>(user)->DispatchReplies();
}

}  // namespace updater
