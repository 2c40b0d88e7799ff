// The device's behaviour without any transport: one host message in, at most
// one reply out, deterministic.
//
// How the device works where the host leaves it open:
// - Normal mode: identity, OpenSession, QueryDeviceInfo and CheckVersion are
//   answered; StartUpdate answers 11 and asks for a restart, after which the
//   device is in update mode (CompleteRestart). A low battery answers 101 to
//   StartUpdate in either mode and starts nothing.
// - Update mode: StartUpdate answers 0 and opens the transfer; only then are
//   EraseRange and WriteBlock carried out. Sent earlier, or in normal mode,
//   they are refused with deviceStatus::notUpdating and change nothing.
//   EraseRange erases every 4 KiB sector its range touches, as the chip does;
//   a range or block that does not lie wholly inside the flash, a block whose
//   length field disagrees with its message or whose CRC fails, is refused
//   with a non-zero status (DeviceStatusCodes.h) and writes nothing.
// - FinishUpdate answers 0 in either mode and returns the device to normal
//   mode; after an update it installs the version last accepted by
//   CheckVersion.
// - Byte 3 of a maker command must be the device byte, the first byte of the
//   device's identity: a command with any other byte there is meant for
//   another device and gets no answer at all. Byte 2 is not checked. Replies
//   carry the device's own byte.
// - A known command with the wrong length or sub-code is refused with a
//   non-zero status and changes nothing. Messages that are not well-formed
//   SysEx (F0 ... F7, 7-bit bytes between), unknown codes, identity requests
//   for another channel and the host's own MakerAck and Identity Reply get
//   no answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "emulator/DeviceMessages.h"
#include "emulator/FlashMemory.h"
#include "emulator/FlashTiming.h"
#include "emulator/VersionPolicy.h"
#include "protocol/DeviceConstants.h"

namespace updater::emulator {

enum class DeviceMode { normal, update };

struct ModelOutcome {
    Bytes reply;                       // empty: the device stays silent
    std::chrono::nanoseconds busy{0};  // flash time before the reply can leave
    bool restartRequested = false;
};

class DeviceModel {
  public:
    DeviceModel();

    ModelOutcome Handle(std::span<const std::uint8_t> message);
    // The restart asked for by StartUpdate is over: the device runs in update mode.
    void CompleteRestart();
    // A DeviceStatus as this device sends it (used for injected refusals).
    Bytes StatusMessage(std::uint8_t status) const;

    // Settings. The setters that take bytes sent inside SysEx refuse (return
    // false) bytes above 0x7F.
    bool SetIdentity(const DeviceIdentity& identity);
    bool SetVersionBytes(const VersionBytes& version);
    bool SetBootTag(const BootTag& bootTag);
    bool SetChannel(std::uint8_t channel);
    void SetVersionPolicy(VersionPolicy policy, std::uint32_t installedVersion);
    void SetBatteryLow(bool low) { batteryLow_ = low; }
    void SetFlashTiming(FlashTiming timing) { timing_ = timing; }
    void SetMode(DeviceMode mode);

    const DeviceIdentity& Identity() const { return identity_; }
    DeviceMode Mode() const { return mode_; }
    bool Updating() const { return updating_; }
    std::uint32_t InstalledVersion() const { return installedVersion_; }
    FlashMemory& Flash() { return flash_; }
    const FlashMemory& Flash() const { return flash_; }

  private:
    std::uint8_t DeviceIdByte() const { return identity_[0]; }
    Bytes Status(std::uint8_t status) const { return StatusMessage(status); }

    ModelOutcome OnIdentityRequest(std::span<const std::uint8_t> m) const;
    ModelOutcome OnMakerCommand(std::span<const std::uint8_t> m);
    ModelOutcome OnQueryDeviceInfo(std::span<const std::uint8_t> m) const;
    ModelOutcome OnCheckVersion(std::span<const std::uint8_t> m);
    ModelOutcome OnStartUpdate(std::span<const std::uint8_t> m);
    ModelOutcome OnEraseRange(std::span<const std::uint8_t> m);
    ModelOutcome OnWriteBlock(std::span<const std::uint8_t> m);
    ModelOutcome OnFinishUpdate(std::span<const std::uint8_t> m);

    DeviceIdentity identity_;
    VersionBytes versionBytes_{0x00, 0x01, 0x00, 0x00};
    BootTag bootTag_{0x00, 0x00, 0x00, 0x00};
    std::uint8_t channel_ = 0x00;
    VersionPolicy policy_ = VersionPolicy::acceptAll;
    std::uint32_t installedVersion_ = 0;
    std::uint32_t acceptedVersion_ = 0;
    bool versionAccepted_ = false;
    bool batteryLow_ = false;
    FlashTiming timing_;
    DeviceMode mode_ = DeviceMode::normal;
    bool updating_ = false;  // StartUpdate accepted in update mode
    FlashMemory flash_;
    std::vector<std::uint8_t> blockData_;
};

}  // namespace updater::emulator
