/*
 * Works out what one host message leads to, in stages: a drop or a detach ends it early, then the
 * incoming bytes are damaged, then the model or a refusal answers, and last the answer is altered.
 * Nothing is sent or waited for here; the returned step tells the caller what to do.
 */
#include "emulator/MessageStep.h"

#include <utility>

namespace updater::emulator {
namespace {

void Corrupt(Bytes& bytes, const Fault& fault) {
    if (fault.byteIndex < bytes.size()) {
        bytes[fault.byteIndex] ^= fault.xorMask;
    }
}

// The pointer refers into `faults`, so it is valid only while that vector lives unchanged.
const Fault* FirstOf(const std::vector<Fault>& faults, FaultAction action) {
    const auto it = std::find_if(faults.begin(), faults.end(),
                                 [&](const Fault& f) { return f.action == action; });
    return it == faults.end() ? nullptr : &*it;
}

}  // namespace

MessageStep CarryOut(DeviceModel& model, FaultPlan& faults, Bytes message) {
    // Take counts the message, so it runs once per message. The kind is settled before any byte is
    // corrupted, so damage to byte 4 cannot change which faults apply.
    const std::vector<Fault> hits = faults.Take(ClassifyHostMessage(message));
    MessageStep step;
    if (FirstOf(hits, FaultAction::drop)) {
        step.dropped = true;
        return step;
    }
    if (const Fault* detach = FirstOf(hits, FaultAction::detach)) {
        step.detach = true;
        step.comeBackAfter = detach->comeBackAfter;
        return step;
    }

    for (const Fault& f : hits) {
        if (f.action == FaultAction::corruptReceived) {
            Corrupt(message, f);
        }
    }
    const Fault* refusal = FirstOf(hits, FaultAction::refuse);
    // A refusal bypasses Handle, so the model never sees the message.
    ModelOutcome outcome =
        refusal ? ModelOutcome{model.StatusMessage(refusal->status)} : model.Handle(message);

    // Delays add up. Corrupting a reply already cleared by loseReply does nothing, as the index is
    // then out of bounds.
    for (const Fault& f : hits) {
        if (f.action == FaultAction::interject) {
            step.interjections.push_back(f.message);
        } else if (f.action == FaultAction::loseReply) {
            outcome.reply.clear();
        } else if (f.action == FaultAction::corruptReply) {
            Corrupt(outcome.reply, f);
        } else if (f.action == FaultAction::delayReply) {
            step.delay += f.delay;
        }
    }
    step.reply = std::move(outcome.reply);
    step.busy = outcome.busy;
    step.restartRequested = outcome.restartRequested;
    return step;
}

}  // namespace updater::emulator
