/*
 * Runs the device as a queue of timed actions instead of threads. Each call that is given a time
 * first runs Advance, which executes the actions due, and these may schedule further ones: a host
 * message arrives, its reply is sent and then delivered as an event that waits in due_ for
 * TakeDue. Two counters void outdated actions: attachment_ those for bytes on the cable when the
 * ports went away, plugGeneration_ the restarts and come-backs from before the last Unplug.
 */
#include "emulator/web/DeviceSession.h"

#include <algorithm>
#include <utility>

#include "emulator/MessageStep.h"
#include "emulator/OldFirmware.h"

namespace updater::emulator {

DeviceSession::DeviceSession(const SessionSettings& settings)
    : link_(settings.link), restartTiming_(settings.restart) {
    model_.Flash().Preset(0, OldFirmwareImage());
    model_.SetFlashTiming(settings.flash);
    model_.SetMode(settings.startMode);
    for (const Fault& fault : settings.faults) {
        faults_.Add(fault);
    }
}

bool DeviceSession::Receive(std::span<const std::uint8_t> message, SessionTime now) {
    Advance(now);
    if (!plugged_) {
        return false;
    }
    // Starts from advancedTo_, because now may be earlier when the caller's clock stepped back.
    const SessionTime arrives = toDevice_.Schedule(link_, message.size(), advancedTo_);
    Schedule(arrives, {Action::Type::arrive, Bytes(message.begin(), message.end()), attachment_});
    return true;
}

std::optional<SessionTime> DeviceSession::NextDue() const {
    // Events already collected but not yet taken come first, so the time returned may lie in the
    // past.
    if (!due_.empty()) {
        return due_.front().at;
    }
    if (schedule_.empty()) {
        return std::nullopt;
    }
    return schedule_.begin()->first;
}

std::vector<SessionEvent> DeviceSession::TakeDue(SessionTime now) {
    Advance(now);
    return std::exchange(due_, {});
}

bool DeviceSession::Unplug(SessionTime now) {
    Advance(now);
    std::erase_if(schedule_, [](const auto& entry) {
        return entry.second.type == Action::Type::detach ||
               entry.second.type == Action::Type::attach;
    });
    restartPending_ = false;
    // A send that carries a restart stays in the schedule; the new generation voids the detach it
    // will schedule later.
    ++plugGeneration_;
    if (!plugged_) {
        return false;
    }
    GoAway(advancedTo_, PlugReason::owner);
    return true;
}

bool DeviceSession::Plug(SessionTime now) {
    Advance(now);
    if (plugged_) {
        return false;
    }
    ComeBack(advancedTo_, PlugReason::owner);
    return true;
}

void DeviceSession::Advance(SessionTime now) {
    // A driver's clock that steps back must not undo what already happened.
    advancedTo_ = std::max(advancedTo_, now);
    // Looks at the front afresh each round, since Execute may add actions that are due as well: in
    // one Advance to 10 ms, a send at 5 ms can schedule a delivery for 7 ms that still runs here,
    // stamped 7 ms.
    while (!schedule_.empty() && schedule_.begin()->first <= advancedTo_) {
        const SessionTime at = schedule_.begin()->first;
        Action action = std::move(schedule_.begin()->second);
        schedule_.erase(schedule_.begin());
        Execute(std::move(action), at);
    }
}

void DeviceSession::Schedule(SessionTime at, Action action) {
    schedule_.emplace(at, std::move(action));
}

void DeviceSession::GoAway(SessionTime at, PlugReason reason) {
    plugged_ = false;
    due_.push_back({SessionEvent::Type::away, at, {}, reason});
}

void DeviceSession::ComeBack(SessionTime at, PlugReason reason) {
    plugged_ = true;
    // The new number makes messages still scheduled under the old one count as lost, even though
    // the ports are back.
    ++attachment_;
    due_.push_back({SessionEvent::Type::back, at, {}, reason});
}

void DeviceSession::Execute(Action action, SessionTime at) {
    switch (action.type) {
        case Action::Type::arrive:
            // Unplugged meanwhile: the bytes are lost on the way.
            if (plugged_ && action.attachment == attachment_) {
                Arrive(std::move(action.bytes), at);
            }
            break;
        case Action::Type::send:
            if (plugged_) {
                // The cable is booked only when the send comes due, so messages take their turn in
                // the order they leave the device.
                const SessionTime arrives = toHost_.Schedule(link_, action.bytes.size(), at);
                Schedule(arrives, {Action::Type::deliver, std::move(action.bytes), attachment_});
            }
            // Outside the check above: the restart follows even when the ports were away and the
            // reply was lost.
            if (action.restart) {
                Schedule(at + restartTiming_.delay,
                         {Action::Type::detach, {}, 0, true, action.plugGeneration});
            }
            break;
        case Action::Type::deliver:
            if (plugged_ && action.attachment == attachment_) {
                due_.push_back({SessionEvent::Type::message, at, std::move(action.bytes)});
            }
            break;
        case Action::Type::detach:
            if (action.plugGeneration != plugGeneration_) {
                restartPending_ = false;  // the owner unplugged the device meanwhile
                break;
            }
            // An injected detach may already have taken the ports away; the restart then completes
            // without a second away event.
            if (plugged_) {
                GoAway(at, PlugReason::restart);
            }
            model_.CompleteRestart();
            Schedule(at + restartTiming_.downTime,
                     {Action::Type::attach, {}, 0, true, action.plugGeneration});
            break;
        case Action::Type::attach:
            // If a restart and an injected detach both have a come-back scheduled, the first one
            // plugs the device in and the later one finds nothing to do.
            if (!plugged_ && action.plugGeneration == plugGeneration_) {
                ComeBack(at, action.restart ? PlugReason::restart : PlugReason::fault);
            }
            if (action.restart) {
                restartPending_ = false;
            }
            break;
    }
}

void DeviceSession::Arrive(Bytes message, SessionTime at) {
    // Counted before the faults are applied, so a dropped message counts too.
    ++received_;
    MessageStep step = CarryOut(model_, faults_, std::move(message));
    if (step.dropped) {
        return;
    }
    // A detach ends the step here: its interjections and reply are not sent. Without
    // comeBackAfter, this step schedules no return.
    if (step.detach) {
        GoAway(at, PlugReason::fault);
        if (step.comeBackAfter) {
            Schedule(at + *step.comeBackAfter,
                     {Action::Type::attach, {}, 0, false, plugGeneration_});
        }
        return;
    }

    // Scheduled before the reply, so they still go out first when replyAt equals at, because equal
    // times keep their insertion order.
    for (Bytes& interjection : step.interjections) {
        Schedule(at, {Action::Type::send, std::move(interjection)});
    }
    const SessionTime replyAt = ReplyTime(step, at, busyUntil_);

    // Worked out before the flag is updated below, so that a second request during a pending
    // restart does not start another.
    const bool restartAfterReply = step.restartRequested && !restartPending_;
    restartPending_ = restartPending_ || step.restartRequested;
    // Either way the detach falls at replyAt plus the delay: with a reply at 10 ms, a delay of 5
    // ms and a down time of 20 ms, the ports go at 15 ms and return at 35 ms.
    if (!step.reply.empty()) {
        Schedule(replyAt, {Action::Type::send, std::move(step.reply), 0, restartAfterReply,
                           plugGeneration_});
    } else if (restartAfterReply) {
        Schedule(replyAt + restartTiming_.delay,
                 {Action::Type::detach, {}, 0, true, plugGeneration_});
    }
}

}  // namespace updater::emulator
