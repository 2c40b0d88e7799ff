#include "emulator/DeviceModel.h"

#include <algorithm>

#include "emulator/DeviceStatusCodes.h"
#include "protocol/BlockCrc.h"
#include "protocol/HostMessages.h"
#include "protocol/Pack7in8.h"
#include "protocol/Septets.h"

namespace updater::emulator {
namespace {

constexpr std::uint8_t allCall = 0x7F;

bool SevenBit(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
}

// F0, 7-bit bytes, F7: anything else is not one SysEx message to this device.
bool WellFormedSysEx(std::span<const std::uint8_t> m) {
    return m.size() >= 2 && m.front() == sysExStart && m.back() == sysExEnd &&
           SevenBit(m.subspan(1, m.size() - 2));
}

// Header (12), CRC septets (5) and F7 around the packed data.
constexpr std::size_t writeBlockOverhead = 18;

}  // namespace

DeviceModel::DeviceModel() : identity_(supportedIdentities[0]) {}

Bytes DeviceModel::StatusMessage(std::uint8_t status) const {
    return BuildDeviceStatus(DeviceIdByte(), status);
}

bool DeviceModel::SetIdentity(const DeviceIdentity& identity) {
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

void DeviceModel::SetMode(DeviceMode mode) {
    mode_ = mode;
    updating_ = false;
}

void DeviceModel::CompleteRestart() {
    mode_ = DeviceMode::update;
    updating_ = false;
    versionAccepted_ = false;
}

ModelOutcome DeviceModel::Handle(std::span<const std::uint8_t> message) {
    if (!WellFormedSysEx(message) || message.size() < 5) {
        return {};
    }
    if (message[1] == universalNonRealTime) {
        return OnIdentityRequest(message);
    }
    if (message[1] == makerId) {
        return OnMakerCommand(message);
    }
    return {};
}

ModelOutcome DeviceModel::OnIdentityRequest(std::span<const std::uint8_t> m) const {
    const bool forUs = m[2] == channel_ || m[2] == allCall;
    if (m.size() != identityRequest.size() || !forUs || m[3] != 0x06 || m[4] != 0x01) {
        return {};
    }
    return {BuildIdentityReply(channel_, identity_, versionBytes_)};
}

ModelOutcome DeviceModel::OnMakerCommand(std::span<const std::uint8_t> m) {
    switch (m[4]) {
        case command::openSession:
            return {
                Status(m.size() == openSessionLength ? deviceStatus::ok : deviceStatus::badFrame)};
        case command::queryDeviceInfo:
            return OnQueryDeviceInfo(m);
        case command::checkVersion:
            return OnCheckVersion(m);
        case command::startUpdate:
            return OnStartUpdate(m);
        case command::eraseRange:
            return OnEraseRange(m);
        case command::writeBlock:
            return OnWriteBlock(m);
        case command::finishUpdate:
            return OnFinishUpdate(m);
        default:
            return {};  // MakerAck from the host, or a code this device does not know
    }
}

ModelOutcome DeviceModel::OnQueryDeviceInfo(std::span<const std::uint8_t> m) const {
    if (m.size() != queryDeviceInfoLength || m[5] != queryDeviceInfoAsk) {
        return {Status(deviceStatus::badFrame)};
    }
    return {BuildDeviceInfoReply(DeviceIdByte(), bootTag_, 0x00)};
}

ModelOutcome DeviceModel::OnCheckVersion(std::span<const std::uint8_t> m) {
    if (m.size() != checkVersionLength) {
        return {Status(deviceStatus::badFrame)};
    }
    const std::uint32_t offered = JoinTwoSeptets(&m[5]);
    if (!AcceptsVersion(policy_, offered, installedVersion_)) {
        return {Status(deviceStatus::versionRefused)};
    }
    acceptedVersion_ = offered;
    versionAccepted_ = true;
    return {Status(deviceStatus::ok)};
}

ModelOutcome DeviceModel::OnStartUpdate(std::span<const std::uint8_t> m) {
    if (m.size() != startUpdateLength) {
        return {Status(deviceStatus::badFrame)};
    }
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
    if (m.size() != eraseRangeLength) {
        return {Status(deviceStatus::badFrame)};
    }
    if (!updating_) {
        return {Status(deviceStatus::notUpdating)};
    }
    const std::uint32_t address = JoinSeptets(&m[5]);
    const std::uint32_t length = JoinSeptets(&m[10]);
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
    if (m.size() < writeBlockOverhead) {
        return {Status(deviceStatus::badLength)};
    }
    const std::size_t n = JoinTwoSeptets(&m[10]);
    const std::size_t packed = PackedLength(n);
    if (m.size() != packed + writeBlockOverhead) {
        return {Status(deviceStatus::badLength)};
    }
    blockData_.resize(n);
    Unpack7in8(blockData_.data(), &m[12], packed);
    if (BlockCrc(blockData_.data(), n) != JoinSeptets(&m[12 + packed])) {
        return {Status(deviceStatus::badCrc)};
    }
    if (flash_.Program(JoinSeptets(&m[5]), blockData_) != FlashResult::ok) {
        return {Status(deviceStatus::outOfRange)};
    }
    return {Status(deviceStatus::ok), timing_.WriteTime(n)};
}

ModelOutcome DeviceModel::OnFinishUpdate(std::span<const std::uint8_t> m) {
    if (m.size() != finishUpdateLength) {
        return {Status(deviceStatus::badFrame)};
    }
    if (updating_ && versionAccepted_) {
        installedVersion_ = acceptedVersion_;
    }
    mode_ = DeviceMode::normal;
    updating_ = false;
    versionAccepted_ = false;
    return {Status(deviceStatus::ok)};
}

}  // namespace updater::emulator
