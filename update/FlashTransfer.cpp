#include "update/FlashTransfer.h"

#include "update/CommandExchange.h"
#include "protocol/SysExSender.h"

namespace updater {
namespace {

// An error ending inside the plan: the box, then the controls go back.
int Fail(UpdateSession& session, TextId text) {
    session.context.ShowErrorBox(text);
    session.context.RestoreControls();
    return -1;
}

std::string TransmitText(std::uint32_t done, std::uint32_t total) {
    return FormatText(TextId::dataTransmit, {done, total});
}

}  // namespace

int EraseFlash(UpdateSession& session, std::uint32_t flashAddress, std::uint32_t flashLength) {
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
                return -1;
            case WaitResult::timeOut:
                // An erase that may still be running is never sent again.
                return Fail(session, TextId::timeOutError3);
            case WaitResult::reply:
                break;
        }
        if (reply.status == 0) {
            context.SetProgressPosition(eraseProgressRange);
            return 0;
        }
        if (sends >= session.timing.maxEraseSends) {
            return Fail(session, TextId::transferError);
        }
        if (!context.replyEvent.Pause(session.timing.resendPause)) {
            return -1;
        }
    }
}

int WriteFlash(UpdateSession& session, std::uint32_t flashAddress, std::uint32_t flashLength,
               const std::uint8_t* data) {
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
            return -1;
        }
        // A reply late enough to come during a later wait is held back by
        // the event as owed, so a success here is this block's.
        if (reply.Succeeded()) {
            sends = 0;
            done += blockLength;
            context.SetProgressPosition(static_cast<std::int32_t>(done));
            if (done >= flashLength) {
                context.SetStatusText(TransmitText(done, flashLength));
                return 0;
            }
            continue;
        }
        if (sends >= session.timing.maxBlockSends) {
            // The last failure chooses the text.
            return Fail(session, reply.result == WaitResult::timeOut ? TextId::timeOutError2
                                                                     : TextId::transferError);
        }
        if (!context.replyEvent.Pause(session.timing.resendPause)) {
            return -1;
        }
    }
}

int RunPlan(UpdateSession& session, const UpdatePlan& plan) {
    UpdateContext& context = session.context;
    const int stepCount = context.stepCount;
    int step = 1;
    for (const PlanStep& row : plan) {
        if (step > stepCount) {
            step = stepCount;
        }
        context.SetStepCounterText(FormatText("%d/%d", {step, stepCount}));
        if (row.kind == planStepErase) {
            if (EraseFlash(session, row.flashAddress, row.flashLength) != 0) {
                return -1;
            }
            ++step;
        } else if (row.kind == planStepWrite) {
            const std::uint8_t* data = session.storage.imageBuffer.data() + row.imageOffset;
            if (WriteFlash(session, row.flashAddress, row.flashLength, data) != 0) {
                return -1;
            }
            ++step;
        }
    }
    return 0;
}

}  // namespace updater
