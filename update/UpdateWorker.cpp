#include "update/UpdateWorker.h"

#include <algorithm>
#include <cstring>

#include "FirmwarePackage.h"
#include "UpdatePlan.h"
#include "update/CommandExchange.h"
#include "protocol/DeviceConstants.h"
#include "update/DeviceQueries.h"
#include "update/FlashTransfer.h"
#include "protocol/HostMessages.h"
#include "protocol/SysExSender.h"
#include "update/UnmatchedBootTag.h"

namespace updater {
namespace {

// The two endings that are not errors say so on the status line.
RunEnding QuietEnding(RunSetup& run, TextId statusText, RunEnding ending) {
    run.observer.OnStatusText(LoadText(statusText));
    return ending;
}


bool IsSupported(const DeviceIdentity& identity) {
    return std::find(supportedIdentities.begin(), supportedIdentities.end(), identity) !=
           supportedIdentities.end();
}

// Copies the package to the start of the image buffer, which reads as zero
// past it; returns the package's length. A package that does not fit is not
// copied, which the parser then rejects like a missing one. Only what an
// earlier run wrote is cleared: filling all 32 MiB would cost more than the
// whole run's own work, and would touch pages no package needs.
std::size_t LoadPackage(RunSetup& run) {
    ProgramStorage& storage = run.storage;
    auto& image = storage.imageBuffer;
    std::span<const std::uint8_t> package =
        run.findPackage ? run.findPackage() : std::span<const std::uint8_t>{};
    if (package.size() > image.size()) {
        package = {};
    }
    std::memcpy(image.data(), package.data(), package.size());
    if (storage.imageBytesWritten > package.size()) {
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(package.size()),
                  image.begin() + static_cast<std::ptrdiff_t>(storage.imageBytesWritten),
                  std::uint8_t{0});
    }
    storage.imageBytesWritten = package.size();
    return package.size();
}

// Sends one of the bare commands built in the transmit buffer and waits.
CommandReply SendBareCommand(RunSetup& run,
                             std::size_t (*build)(std::uint8_t*, std::uint8_t),
                             std::chrono::milliseconds limit) {
    const std::size_t length = build(run.storage.transmitBuffer.data(), run.DeviceIdByte());
    return Exchange(run, length, replyKind::status, limit);
}

}  // namespace

RunEnding UpdateWorker(RunSetup& run) {
    UpdateContext& context = run.context;
    const UpdateTiming& timing = run.timing;

    // Identification. A device that answers with a status instead of its
    // identity is not one this program can update.
    ExpectReply(run, replyKind::identity | replyKind::status);
    if (SendSysEx(run.midiOut, identityRequest.data(), identityRequest.size()) != 0) {
        return RunEnding::cannotOpenMidiOut;
    }
    CommandReply reply = AwaitReply(run, timing.identityLimit);
    if (reply.result == WaitResult::abort) {
        return RunEnding::aborted;
    }
    if (reply.result == WaitResult::timeOut) {
        return RunEnding::timeOutError1;
    }
    if (reply.kind != replyKind::identity || reply.status != 0) {
        return RunEnding::illegalDevice;
    }
    const DeviceIdentity identity = context.deviceIdentity;
    run.storage.activeIdentity.Store(identity);
    if (!IsSupported(identity)) {
        return RunEnding::illegalDevice;
    }
    run.storage.hostIdentityReply.SetIdentity(identity);

    // Opening.
    reply = SendBareCommand(run, BuildOpenSession, timing.sessionLimit);
    if (reply.result == WaitResult::abort) {
        return RunEnding::aborted;
    }
    if (reply.result == WaitResult::timeOut) {
        return RunEnding::timeOutError1;
    }
    if (reply.status != 0) {
        return RunEnding::transferError;
    }

    // Package preparation.
    const std::size_t packageLength = LoadPackage(run);
    const std::uint8_t* image = run.storage.imageBuffer.data();
    BootTag bootTag{};
    const bool tagKnown = ReadDeviceInfo(run, bootTag) == 0;
    if (!tagKnown) {
        if (context.replyEvent.Aborted()) {
            return RunEnding::aborted;
        }
        // A tag no BOOT section ends with: a present BOOT is then selected,
        // which is how the parser tells that there is one.
        bootTag = UnmatchedBootTag(image, packageLength);
    }
    FirmwarePackage package;
    if (package.parse(image, packageLength, MakePackageExpectations(bootTag)) != packageValid) {
        return RunEnding::illegalDevice;
    }
    // Whether BOOT must be written is the device's answer alone: rewriting
    // the boot loader on a guess, over a link that just failed, is the
    // riskiest write there is. Nothing has been erased yet.
    if (!tagKnown && package.getSections()[bootSlot].selected != 0) {
        return RunEnding::transferError;
    }
    // The run's own plan: built here, carried out below, gone with the run.
    UpdatePlan plan;
    context.stepCount = buildUpdatePlan(package.getSections(), plan);
    run.observer.OnDeviceKnown(DeviceFacts{identity,
                                           tagKnown ? std::optional<BootTag>(bootTag) : std::nullopt,
                                           package.getSections()[bootSlot].selected != 0,
                                           package.getVersionCode(), PlanWriteBytes(plan),
                                           context.stepCount});

    // Version check.
    if (ConfirmVersion(run, package.getVersionCode()) != 0) {
        if (context.replyEvent.Aborted()) {
            return RunEnding::aborted;
        }
        return RunEnding::versionRefused;
    }
    if (run.checkOnly) {
        return RunEnding::checked;
    }

    // Update request.
    ExpectReply(run, replyKind::status);
    const std::size_t startLength =
        BuildStartUpdate(run.storage.transmitBuffer.data(), run.DeviceIdByte());
    SendSysEx(run.midiOut, run.storage.transmitBuffer.data(), startLength);
    run.observer.OnStatusText("");
    reply = AwaitReply(run, timing.startUpdateLimit);
    if (reply.result == WaitResult::abort) {
        return RunEnding::aborted;
    }
    if (reply.result == WaitResult::timeOut) {
        return RunEnding::timeOutError1;
    }
    switch (reply.status) {
        case 0:
            break;
        case 11:
            return QuietEnding(run, TextId::readyForUpdate, RunEnding::restartRequested);
        case 101:
            return RunEnding::lowBattery;
        default:
            return RunEnding::transferError;
    }

    // Plan execution.
    if (!context.replyEvent.Pause(timing.pauseBeforePlan)) {
        return RunEnding::aborted;
    }
    run.observer.OnStep(0, context.stepCount);
    if (const std::optional<RunEnding> ending = RunPlan(run, plan)) {
        return *ending;
    }

    // Closing: a device that refuses to finish has not taken the update, so
    // a non-zero status is an error like every other command's.
    reply = SendBareCommand(run, BuildFinishUpdate, timing.finishUpdateLimit);
    if (reply.result == WaitResult::abort) {
        return RunEnding::aborted;
    }
    if (reply.result == WaitResult::timeOut || reply.status != 0) {
        return RunEnding::transferError;
    }
    if (!context.replyEvent.Pause(timing.pauseBeforeCompleted)) {
        return RunEnding::aborted;
    }
    return QuietEnding(run, TextId::updateCompleted, RunEnding::completed);
}

}  // namespace updater
