// The device's side of a raw MIDI device file (e.g. a USB-MIDI gadget's
// /dev/snd/midiC1D0): the emulated device's "bus" when it serves as the
// firmware of that gadget. The host's bytes are cut into SysEx messages for
// the device; its replies are written back.
//
// Going away and coming back: a restart runs the restart command (e.g. one
// that unbinds the gadget and binds it again), an injected detach runs the
// detach command, and its come-back the attach command; then the file is
// opened again, retried until it is there or the time allowed has passed.
// Should the file fail on its own (the gadget unplugged from outside), the
// reader waits for it to come back, however long that takes.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "emulator/EmulatedDevice.h"
#include "emulator/program/WakePipe.h"
#include "midi/virtual/VirtualBusDeviceSide.h"

namespace updater::emulator {

struct RawMidiHooks {
    std::string restartCommand;  // empty: none
    std::string detachCommand;
    std::string attachCommand;
    std::chrono::milliseconds reappearTimeout{20'000};
};

class RawMidiLink final : public midi::VirtualBusDeviceSide {
  public:
    using Report = std::function<void(const std::string&)>;

    // `report` gets one line for each thing worth telling; `lost` is called
    // when the file did not come back after a restart or detach.
    RawMidiLink(std::string path, RawMidiHooks hooks, Report report, Report lost);
    ~RawMidiLink() override;

    // Why the next Attach or Detach happens (EmulatedDevice's plug observer).
    void SetNextReason(PlugReason reason) { nextReason_ = reason; }
    // Ends any wait for the file to come back: the program is ending.
    void Close() { closing_ = true; }
    // Why the last Attach failed.
    std::string LastError() const;

    DeviceHandle Attach(const std::string& inName, const std::string& outName,
                        HostMessageHandler onHostMessage) override;
    void Detach(DeviceHandle device) override;
    bool SendToHost(DeviceHandle device, std::span<const std::uint8_t> bytes) override;

    // A real cable has its own speed, and the host's side is not here.
    void SetLinkModel(midi::LinkModel) override {}
    midi::LinkModel GetLinkModel() const override { return {}; }
    int SubscribeDeviceChange(DeviceChangeHandler) override { return 0; }
    void UnsubscribeDeviceChange(int) override {}

  private:
    // Opens the file once; -1 with `error` set when it cannot.
    int Open(std::string& error) const;
    // Retries Open until it succeeds, the time is up or the link stops.
    int OpenWithin(std::chrono::milliseconds time, std::string& error);
    void Read(HostMessageHandler onHostMessage);
    // The reader's wait for a file that went away; -1 when the link stops first.
    int WaitForReturn();
    void RunHook(const char* what, const std::string& command) const;

    const std::string path_;
    const RawMidiHooks hooks_;
    const Report report_;
    const Report lost_;
    std::atomic<PlugReason> nextReason_{PlugReason::owner};

    mutable std::mutex mutex_;  // fd_, handle_, lastError_; held while writing
    int fd_ = -1;
    DeviceHandle handle_ = 0;
    DeviceHandle lastHandle_ = 0;
    std::string lastError_;

    WakePipe stop_;
    std::atomic<bool> stopping_{false};  // the reader's
    std::atomic<bool> closing_{false};   // the whole link's
    std::thread reader_;
};

}  // namespace updater::emulator
