#include "update/FlashTransfer.h"

#include "update/CommandExchange.h"
#include "protocol/SysExSender.h"

namespace updater {
namespace {

// An error ending inside the plan: the box, then the controls go back.
RunEnding Fail(UpdateSession& session, RunEnding ending) {
    session.context.ShowErrorBox(*ErrorTextOf(ending));
    session.context.RestoreControls();
    return ending;
}

std::string TransmitText(std::uint32_t done, std::uint32_t total) {
    return FormatText(TextId::dataTransmit, {done, total});
}

}  // namespace

std::optional<RunEnding> EraseFlash(UpdateSession& session, std::uint32_t flashAddress,
                                    std::uint32_t flashLength) {
    UpdateContext& context = session.context;
    context.SetProgressRange(eraseProgressRange);
    for (int sends = 1;; ++sends) {
        ExpectReply(session, replyKind::status);
        SendEraseRange(session.midiOut, session.storage.transmitBuffer, session.DeviceIdByte(),
                       flashAddress, flashLength);
        context.SetProgressPosition(1);
        context.SetStatusText(LoadText(TextId::erasingFlash));
        const CommandReply reply = AwaitReply(session, session.timing.eraseLimit);
        switch (reply.result) {
            case WaitResult::abort:
                return RunEnding::aborted;
            case WaitResult::timeOut:
                // An erase that may still be running is never sent again.
                return Fail(session, RunEnding::timeOutError3);
            case WaitResult::reply:
                break;
        }
        if (reply.status == 0) {
            context.SetProgressPosition(eraseProgressRange);
            return std::nullopt;
        }
        if (sends >= session.timing.maxEraseSends) {
            return Fail(session, RunEnding::transferError);
        }
        if (!context.replyEvent.Pause(session.timing.resendPause)) {
            return RunEnding::aborted;
        }
    }
}

std::optional<RunEnding> WriteFlash(UpdateSession& session, std::uint32_t flashAddress,
                                    std::uint32_t flashLength, const std::uint8_t* data) {
    UpdateContext& context = session.context;
    context.SetProgressRange(static_cast<std::int32_t>(flashLength));
    std::uint32_t done = 0;
    std::uint32_t blockLength = writeBlockSize;
    int sends = 0;  // of the current block
    for (;;) {
        if (done + blockLength > flashLength) {
            blockLength = flashLength - done;
        }
        ExpectReply(session, replyKind::status);
        SendWriteBlock(session.midiOut, session.storage.transmitBuffer, session.DeviceIdByte(),
                       data + done, flashAddress + done, blockLength);
        ++sends;
        context.SetStatusText(TransmitText(done, flashLength));
        const CommandReply reply = AwaitReply(session, session.timing.writeBlockLimit);
        if (reply.result == WaitResult::abort) {
            return RunEnding::aborted;
        }
        // A reply late enough to come during a later wait is held back by
        // the event as owed, so a success here is this block's.
        if (reply.Succeeded()) {
            sends = 0;
            done += blockLength;
            context.SetProgressPosition(static_cast<std::int32_t>(done));
            if (done >= flashLength) {
                context.SetStatusText(TransmitText(done, flashLength));
                return std::nullopt;
            }
            continue;
        }
        if (sends >= session.timing.maxBlockSends) {
            // The last failure chooses the text.
            return Fail(session, reply.result == WaitResult::timeOut ? RunEnding::timeOutError2
                                                                     : RunEnding::transferError);
        }
        if (!context.replyEvent.Pause(session.timing.resendPause)) {
            return RunEnding::aborted;
        }
    }
}

std::optional<RunEnding> RunPlan(UpdateSession& session, const UpdatePlan& plan) {
    UpdateContext& context = session.context;
    const int stepCount = context.stepCount;
    int step = 1;
    for (const PlanStep& row : plan) {
        if (step > stepCount) {
            step = stepCount;
        }
        context.SetStepCounterText(FormatText("%d/%d", {step, stepCount}));
        std::optional<RunEnding> ending;
        if (row.kind == planStepErase) {
            ending = EraseFlash(session, row.flashAddress, row.flashLength);
        } else if (row.kind == planStepWrite) {
            const std::uint8_t* data = session.storage.imageBuffer.data() + row.imageOffset;
            ending = WriteFlash(session, row.flashAddress, row.flashLength, data);
        } else {
            continue;
        }
        if (ending) {
            return ending;
        }
        ++step;
    }
    return std::nullopt;
}

}  // namespace updater
