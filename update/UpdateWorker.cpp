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

RunEnding ErrorEnding(UpdateSession& session, RunEnding ending) {
    session.context.ShowErrorBox(*ErrorTextOf(ending));
    session.context.RestoreControls();
    return ending;
}

// The two endings that are not errors leave Execute disabled.
void QuietEnding(UpdateSession& session, TextId statusText) {
    session.context.SetStatusText(LoadText(statusText));
    session.context.RestoreControls();
    session.context.EnableExecute(false);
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
std::size_t LoadPackage(UpdateSession& session) {
    ProgramStorage& storage = session.storage;
    auto& image = storage.imageBuffer;
    std::span<const std::uint8_t> package =
        session.findPackage ? session.findPackage() : std::span<const std::uint8_t>{};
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
CommandReply SendBareCommand(UpdateSession& session,
                             std::size_t (*build)(std::uint8_t*, std::uint8_t),
                             std::chrono::milliseconds limit) {
    const std::size_t length = build(session.storage.transmitBuffer.data(), session.DeviceIdByte());
    return Exchange(session, length, replyKind::status, limit);
}

}  // namespace

RunEnding UpdateWorker(UpdateSession& session) {
    UpdateContext& context = session.context;
    const UpdateTiming& timing = session.timing;

    // Identification. A device that answers with a status instead of its
    // identity is not one this program can update.
    ExpectReply(session, replyKind::identity | replyKind::status);
    if (SendSysEx(session.midiOut, identityRequest.data(), identityRequest.size()) != 0) {
        return ErrorEnding(session, RunEnding::cannotOpenMidiOut);
    }
    CommandReply reply = AwaitReply(session, timing.identityLimit);
    if (reply.result == WaitResult::abort) {
        return RunEnding::aborted;
    }
    if (reply.result == WaitResult::timeOut) {
        return ErrorEnding(session, RunEnding::timeOutError1);
    }
    if (reply.kind != replyKind::identity || reply.status != 0) {
        return ErrorEnding(session, RunEnding::illegalDevice);
    }
    const DeviceIdentity identity = context.deviceIdentity;
    session.storage.activeIdentity.Store(identity);
    if (!IsSupported(identity)) {
        return ErrorEnding(session, RunEnding::illegalDevice);
    }
    session.storage.hostIdentityReply.SetIdentity(identity);

    // Opening.
    reply = SendBareCommand(session, BuildOpenSession, timing.sessionLimit);
    if (reply.result == WaitResult::abort) {
        return RunEnding::aborted;
    }
    if (reply.result == WaitResult::timeOut) {
        return ErrorEnding(session, RunEnding::timeOutError1);
    }
    if (reply.status != 0) {
        return ErrorEnding(session, RunEnding::transferError);
    }

    // Package preparation.
    const std::size_t packageLength = LoadPackage(session);
    const std::uint8_t* image = session.storage.imageBuffer.data();
    BootTag bootTag{};
    const bool tagKnown = ReadDeviceInfo(session, bootTag) == 0;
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
        return ErrorEnding(session, RunEnding::illegalDevice);
    }
    // Whether BOOT must be written is the device's answer alone: rewriting
    // the boot loader on a guess, over a link that just failed, is the
    // riskiest write there is. Nothing has been erased yet.
    if (!tagKnown && package.getSections()[bootSlot].selected != 0) {
        return ErrorEnding(session, RunEnding::transferError);
    }
    // The run's own plan: built here, carried out below, gone with the run.
    UpdatePlan plan;
    context.stepCount = buildUpdatePlan(package.getSections(), plan);

    // Version check.
    if (ConfirmVersion(session, package.getVersionCode()) != 0) {
        if (context.replyEvent.Aborted()) {
            return RunEnding::aborted;
        }
        return ErrorEnding(session, RunEnding::versionRefused);
    }

    // Update request.
    ExpectReply(session, replyKind::status);
    const std::size_t startLength =
        BuildStartUpdate(session.storage.transmitBuffer.data(), session.DeviceIdByte());
    SendSysEx(session.midiOut, session.storage.transmitBuffer.data(), startLength);
    context.SetStatusText("");
    reply = AwaitReply(session, timing.startUpdateLimit);
    if (reply.result == WaitResult::abort) {
        return RunEnding::aborted;
    }
    if (reply.result == WaitResult::timeOut) {
        return ErrorEnding(session, RunEnding::timeOutError1);
    }
    switch (reply.status) {
        case 0:
            break;
        case 11:
            QuietEnding(session, TextId::readyForUpdate);
            context.awaitingRestart.store(true);
            return RunEnding::restartRequested;
        case 101:
            return ErrorEnding(session, RunEnding::lowBattery);
        default:
            return ErrorEnding(session, RunEnding::transferError);
    }

    // Plan execution.
    if (!context.replyEvent.Pause(timing.pauseBeforePlan)) {
        return RunEnding::aborted;
    }
    context.SetStepCounterText(FormatText("0/%d", {context.stepCount}));
    if (const std::optional<RunEnding> ending = RunPlan(session, plan)) {
        return *ending;
    }

    // Closing: a device that refuses to finish has not taken the update, so
    // a non-zero status is an error like every other command's.
    reply = SendBareCommand(session, BuildFinishUpdate, timing.finishUpdateLimit);
    if (reply.result == WaitResult::abort) {
        return RunEnding::aborted;
    }
    if (reply.result == WaitResult::timeOut || reply.status != 0) {
        return ErrorEnding(session, RunEnding::transferError);
    }
    if (!context.replyEvent.Pause(timing.pauseBeforeCompleted)) {
        return RunEnding::aborted;
    }
    QuietEnding(session, TextId::updateCompleted);
    return RunEnding::completed;
}

}  // namespace updater
