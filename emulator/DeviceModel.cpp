/*
 * Plays the device's side of the update protocol: one SysEx message in, one outcome out, holding
 * the reply if there is one and, for flash work, the time it would take. Handle filters out what
 * is not addressed to this device and passes the rest on by command code. Erasing and writing need
 * the session that StartUpdate opens in update mode and FinishUpdate closes. A version accepted by
 * CheckVersion is only remembered until FinishUpdate makes it the installed one.
 */
#include "emulator/DeviceModel.h"

#include <algorithm>

#include "emulator/DeviceStatusCodes.h"
#include "emulator/WireLayout.h"

namespace updater::emulator {
namespace {

constexpr std::uint8_t allCall = 0x7F;

// Inside a SysEx message a byte of 0x80 or more would be a MIDI status byte, so both incoming
// messages and the values set for replies are held to this.
bool SevenBit(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
}

// F0, 7-bit bytes, F7: anything else is not one SysEx message to this device.
bool WellFormedSysEx(std::span<const std::uint8_t> m) {
    // The size test comes first: it makes front() and back() valid and keeps size() - 2 from
    // wrapping around.
    return m.size() >= 2 && m.front() == sysExStart && m.back() == sysExEnd &&
           SevenBit(m.subspan(1, m.size() - 2));
}

// Callers must have checked the message size, since subspan does no bounds check of its own.
std::uint32_t Septets(std::span<const std::uint8_t> m, std::size_t at, std::size_t count) {
    return JoinSeptetsLowFirst(m.subspan(at, count));
}

}  // namespace

DeviceModel::DeviceModel() : identity_(supportedIdentities[0]) {}

Bytes DeviceModel::StatusMessage(std::uint8_t status) const {
    return BuildDeviceStatus(DeviceIdByte(), status);
}

bool DeviceModel::SetIdentity(const DeviceIdentity& identity) {
    // The identity is copied into replies unmasked, so a byte with its top bit set is refused here
    // and the old identity stays.
    if (!SevenBit(identity)) {
        return false;
    }
    identity_ = identity;
    return true;
}

bool DeviceModel::SetVersionBytes(const VersionBytes& version) {
    if (!SevenBit(version)) {
        return false;
    }
    versionBytes_ = version;
    return true;
}

bool DeviceModel::SetBootTag(const BootTag& bootTag) {
    if (!SevenBit(bootTag)) {
        return false;
    }
    bootTag_ = bootTag;
    return true;
}

bool DeviceModel::SetChannel(std::uint8_t channel) {
    // 0x7F is the all-call address, never a device's own channel.
    if (channel >= allCall) {
        return false;
    }
    channel_ = channel;
    return true;
}

void DeviceModel::SetVersionPolicy(VersionPolicy policy, std::uint32_t installedVersion) {
    policy_ = policy;
    installedVersion_ = installedVersion;
}

// Ends a running session in either mode, so StartUpdate is needed again. versionAccepted_ is kept,
// whereas CompleteRestart clears it.
void DeviceModel::SetMode(DeviceMode mode) {
    mode_ = mode;
    updating_ = false;
}

// The second half of a restart: OnStartUpdate only answers restartRequired in normal mode, and the
// mode changes when this is called. The host then has to send StartUpdate again, and CheckVersion
// too if the version is to be recorded.
void DeviceModel::CompleteRestart() {
    mode_ = DeviceMode::update;
    updating_ = false;
    versionAccepted_ = false;
}

ModelOutcome DeviceModel::Handle(std::span<const std::uint8_t> message) {
    // Five bytes are the least that lets the code below read indexes 1 to 4 without further
    // checks. Whatever fails here gets no reply at all.
    if (!WellFormedSysEx(message) || message.size() < 5) {
        return {};
    }
    if (message[1] == universalNonRealTime) {
        return OnIdentityRequest(message);
    }
    // A maker command for another device of the family is not ours to answer.
    if (message[1] == makerId && message[3] == DeviceIdByte()) {
        return OnMakerCommand(message);
    }
    return {};
}

ModelOutcome DeviceModel::OnIdentityRequest(std::span<const std::uint8_t> m) const {
    const bool forUs = m[2] == channel_ || m[2] == allCall;
    if (m.size() != length::identityRequest || !forUs || m[3] != 0x06 || m[4] != 0x01) {
        return {};
    }
    // The reply names the device's own channel even when the request came by all-call, so the host
    // learns it from the answer.
    return {BuildIdentityReply(channel_, identity_, versionBytes_)};
}

ModelOutcome DeviceModel::OnMakerCommand(std::span<const std::uint8_t> m) {
    switch (m[4]) {
        // Only the length is checked; opening a session changes no state, and the later commands
        // do not depend on it.
        case code::openSession:
            return {Status(m.size() == length::openSession ? deviceStatus::ok
                                                           : deviceStatus::badFrame)};
        case code::queryDeviceInfo:
            return OnQueryDeviceInfo(m);
        case code::checkVersion:
            return OnCheckVersion(m);
        case code::startUpdate:
            return OnStartUpdate(m);
        case code::eraseRange:
            return OnEraseRange(m);
        case code::writeBlock:
            return OnWriteBlock(m);
        case code::finishUpdate:
            return OnFinishUpdate(m);
        default:
            return {};  // MakerAck from the host, or a code this device does not know
    }
}

ModelOutcome DeviceModel::OnQueryDeviceInfo(std::span<const std::uint8_t> m) const {
    if (m.size() != length::queryDeviceInfo || m[5] != deviceInfoAsk) {
        return {Status(deviceStatus::badFrame)};
    }
    return {BuildDeviceInfoReply(DeviceIdByte(), bootTag_, 0x00)};
}

ModelOutcome DeviceModel::OnCheckVersion(std::span<const std::uint8_t> m) {
    if (m.size() != length::checkVersion) {
        return {Status(deviceStatus::badFrame)};
    }
    // Two septets, low one first: 02 01 is 2 + 1 * 128 = 130.
    const std::uint32_t offered = Septets(m, 5, 2);
    if (!AcceptsVersion(policy_, offered, installedVersion_)) {
        return {Status(deviceStatus::versionRefused)};
    }
    acceptedVersion_ = offered;
    versionAccepted_ = true;
    return {Status(deviceStatus::ok)};
}

ModelOutcome DeviceModel::OnStartUpdate(std::span<const std::uint8_t> m) {
    if (m.size() != length::startUpdate) {
        return {Status(deviceStatus::badFrame)};
    }
    // Tested before the mode, so a device low on battery refuses outright instead of asking for a
    // restart.
    if (batteryLow_) {
        return {Status(deviceStatus::lowBattery)};
    }
    if (mode_ == DeviceMode::normal) {
        return {Status(deviceStatus::restartRequired), {}, true};
    }
    updating_ = true;
    return {Status(deviceStatus::ok)};
}

ModelOutcome DeviceModel::OnEraseRange(std::span<const std::uint8_t> m) {
    if (m.size() != length::eraseRange) {
        return {Status(deviceStatus::badFrame)};
    }
    if (!updating_) {
        return {Status(deviceStatus::notUpdating)};
    }
    // The address takes bytes 5 to 9 and the length 10 to 14; a length of 921,600 arrives as 00 20
    // 38 00 00.
    const std::uint32_t address = Septets(m, 5, 5);
    const std::uint32_t length = Septets(m, 10, 5);
    if (flash_.Erase(address, length) != FlashResult::ok) {
        return {Status(deviceStatus::outOfRange)};
    }
    return {Status(deviceStatus::ok),
            timing_.EraseTime(FlashMemory::SectorsTouched(address, length))};
}

ModelOutcome DeviceModel::OnWriteBlock(std::span<const std::uint8_t> m) {
    if (!updating_) {
        return {Status(deviceStatus::notUpdating)};
    }
    // Has to precede reading the length field, which sits at bytes 10 and 11.
    if (m.size() < length::writeBlockFrame) {
        return {Status(deviceStatus::badLength)};
    }
    const std::size_t n = Septets(m, 10, 2);
    const std::size_t packed = PackedSizeOf(n);
    // The frame around the data is 12 bytes before it, five of CRC and the end byte: for n = 4,096
    // that makes 4,682 + 18 = 4,700. The exact match is what keeps the two reads below inside the
    // message.
    if (m.size() != packed + length::writeBlockFrame) {
        return {Status(deviceStatus::badLength)};
    }
    // blockData_ is a member so that its capacity is reused from block to block; its content is
    // valid only within this call.
    UnpackSevenInEight(m.subspan(12, packed), blockData_);
    // Compared before programming, so a damaged block leaves the flash untouched.
    if (BitwiseBlockCrc(blockData_) != Septets(m, 12 + packed, 5)) {
        return {Status(deviceStatus::badCrc)};
    }
    if (flash_.Program(Septets(m, 5, 5), blockData_) != FlashResult::ok) {
        return {Status(deviceStatus::outOfRange)};
    }
    return {Status(deviceStatus::ok), timing_.WriteTime(n)};
}

ModelOutcome DeviceModel::OnFinishUpdate(std::span<const std::uint8_t> m) {
    if (m.size() != length::finishUpdate) {
        return {Status(deviceStatus::badFrame)};
    }
    // Without both an open session and an accepted version, the installed version stays as it was;
    // the reply is ok either way.
    if (updating_ && versionAccepted_) {
        installedVersion_ = acceptedVersion_;
    }
    // Back in normal mode, the next StartUpdate is answered with restartRequired until
    // CompleteRestart or SetMode is called.
    mode_ = DeviceMode::normal;
    updating_ = false;
    versionAccepted_ = false;
    return {Status(deviceStatus::ok)};
}

}  // namespace updater::emulator
