/*
 * Carries out an update plan by erasing and writing flash ranges, one command at a time, waiting
 * for the device's status before the next one leaves. RunPlan walks the rows and hands EraseFlash
 * and WriteFlash one shared tally, so that progress over the whole plan carries on from step to
 * step. Both return an ending when the run must stop and nullopt when it may go on; RunPlan passes
 * on the first ending and leaves the remaining rows undone. Refused commands are sent again after
 * a pause, up to a limit.
 */
#include "update/FlashTransfer.h"

#include "update/CommandExchange.h"
#include "protocol/SysExSender.h"

namespace updater {
namespace {

std::string TransmitText(std::uint32_t done, std::uint32_t total) {
    return FormatText(TextId::dataTransmit, {done, total});
}

}  // namespace

std::optional<RunEnding> EraseFlash(RunSetup& run, PlanTally& tally, std::uint32_t flashAddress,
                                    std::uint32_t flashLength) {
    RunObserver& observer = run.observer;
    // An erase has no partial progress to show: the position goes from 0 to 1 once the command is
    // sent, and to the full range on success.
    RunProgress progress{SectionKind::erase, 0, eraseProgressRange, tally.bytesDone,
                         tally.bytesTotal};
    observer.OnSectionStarted(progress);
    for (int sends = 1;; ++sends) {
        ExpectReply(run, replyKind::status);
        SendEraseRange(run.midiOut, run.storage.transmitBuffer, run.DeviceIdByte(), flashAddress,
                       flashLength);
        progress.position = 1;
        observer.OnProgress(progress);
        observer.OnStatusText(LoadText(TextId::erasingFlash));
        // With the device known to be gone this is a time-out at once, and the erase ends as it
        // would after a full wait.
        const CommandReply reply = AwaitReply(run, run.timing.eraseLimit);
        switch (reply.result) {
            case WaitResult::abort:
                return RunEnding::aborted;
            case WaitResult::timeOut:
                // An erase that may still be running is never sent again.
                return RunEnding::timeOutError3;
            case WaitResult::reply:
                break;
        }
        if (reply.status == 0) {
            progress.position = eraseProgressRange;
            observer.OnProgress(progress);
            return std::nullopt;
        }
        // With a limit of 3, the first two refusals each lead to a pause and a resend, and the
        // third ends the run.
        if (sends >= run.timing.maxEraseSends) {
            return RunEnding::transferError;
        }
        if (!run.context.replyEvent.Pause(run.timing.resendPause)) {
            return RunEnding::aborted;
        }
    }
}

std::optional<RunEnding> WriteFlash(RunSetup& run, PlanTally& tally, std::uint32_t flashAddress,
                                    std::uint32_t flashLength, const std::uint8_t* data) {
    RunObserver& observer = run.observer;
    RunProgress progress{SectionKind::write, 0, static_cast<std::int32_t>(flashLength),
                         tally.bytesDone, tally.bytesTotal};
    observer.OnSectionStarted(progress);
    std::uint32_t done = 0;
    std::uint32_t blockLength = writeBlockSize;
    int sends = 0;  // of the current block
    for (;;) {
        // The last block is cut to what is left: if blocks were 256 bytes, a length of 600 would
        // go as 256, 256 and 88.
        if (done + blockLength > flashLength) {
            blockLength = flashLength - done;
        }
        ExpectReply(run, replyKind::status);
        SendWriteBlock(run.midiOut, run.storage.transmitBuffer, run.DeviceIdByte(), data + done,
                       flashAddress + done, blockLength);
        ++sends;
        observer.OnStatusText(TransmitText(done, flashLength));
        const CommandReply reply = AwaitReply(run, run.timing.writeBlockLimit);
        if (reply.result == WaitResult::abort) {
            return RunEnding::aborted;
        }
        // A reply late enough to come during a later wait is held back by
        // the event as owed, so a success here is this block's.
        if (reply.Succeeded()) {
            // The send limit is per block. Since done moves only on success, a failed block goes
            // out again with the same address and data.
            sends = 0;
            done += blockLength;
            tally.bytesDone += blockLength;
            progress.position = static_cast<std::int32_t>(done);
            progress.planBytesDone = tally.bytesDone;
            observer.OnProgress(progress);
            if (done >= flashLength) {
                observer.OnStatusText(TransmitText(done, flashLength));
                return std::nullopt;
            }
            continue;
        }
        // Unlike an erase, a block is sent again after a time-out too, unless the device is gone.
        if (sends >= run.timing.maxBlockSends || DeviceGone(run)) {
            // The last failure chooses the text.
            return reply.result == WaitResult::timeOut ? RunEnding::timeOutError2
                                                       : RunEnding::transferError;
        }
        if (!run.context.replyEvent.Pause(run.timing.resendPause)) {
            return RunEnding::aborted;
        }
    }
}

std::optional<RunEnding> RunPlan(RunSetup& run, const UpdatePlan& plan) {
    const int stepCount = run.context.stepCount;
    PlanTally tally{0, PlanWriteBytes(plan)};
    int step = 1;
    for (const PlanStep& row : plan) {
        // Keeps the step shown within stepCount when the plan has more rows to carry out.
        if (step > stepCount) {
            step = stepCount;
        }
        run.observer.OnStep(step, stepCount);
        std::optional<RunEnding> ending;
        if (row.kind == planStepErase) {
            ending = EraseFlash(run, tally, row.flashAddress, row.flashLength);
        } else if (row.kind == planStepWrite) {
            const std::uint8_t* data = run.storage.imageBuffer.data() + row.imageOffset;
            ending = WriteFlash(run, tally, row.flashAddress, row.flashLength, data);
        } else {
            // A row of another kind does nothing and uses up no step number, so the next row is
            // announced under the same one.
            continue;
        }
        if (ending) {
            return ending;
        }
        ++step;
    }
    return std::nullopt;
}

std::uint64_t PlanWriteBytes(const UpdatePlan& plan) {
    // Only writes count, as only they add to the tally's bytesDone, so the two meet when the last
    // write succeeds. The sum is 64 bits wide because several 32-bit lengths together may not fit
    // in 32.
    std::uint64_t bytes = 0;
    for (const PlanStep& row : plan) {
        if (row.kind == planStepWrite) {
            bytes += row.flashLength;
        }
    }
    return bytes;
}

}  // namespace updater
