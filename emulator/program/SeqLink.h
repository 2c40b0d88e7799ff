// The device published on the ALSA sequencer: a client named like the USB
// device ("KIVU RX Tandem Series") with one duplex port, so that any
// sequencer program sees it as the real device. Going away (a restart, an
// injected detach) closes the client, and coming back opens a new one: its
// ports vanish and return as a replugged USB device's do.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "emulator/program/WakePipe.h"
#include "midi/virtual/VirtualBusDeviceSide.h"

typedef struct _snd_seq snd_seq_t;

namespace updater::emulator {

class SeqLink final : public midi::VirtualBusDeviceSide {
  public:
    using Report = std::function<void(const std::string&)>;

    // `lost` is called when the client cannot be opened again after the
    // device went away.
    SeqLink(std::string clientName, Report report, Report lost);
    ~SeqLink() override;

    // Why the last Attach failed: one sentence that says what to do.
    std::string LastError() const;

    DeviceHandle Attach(const std::string& inName, const std::string& outName,
                        HostMessageHandler onHostMessage) override;
    void Detach(DeviceHandle device) override;
    bool SendToHost(DeviceHandle device, std::span<const std::uint8_t> bytes) override;

    // The sequencer has its own speed, and the host's side is not here.
    void SetLinkModel(midi::LinkModel) override {}
    midi::LinkModel GetLinkModel() const override { return {}; }
    int SubscribeDeviceChange(DeviceChangeHandler) override { return 0; }
    void UnsubscribeDeviceChange(int) override {}

  private:
    void Read(HostMessageHandler onHostMessage);
    void CloseClient();

    const std::string clientName_;
    const Report report_;
    const Report lost_;

    mutable std::mutex mutex_;  // every call on seq_, and the members below
    snd_seq_t* seq_ = nullptr;
    int port_ = -1;
    DeviceHandle handle_ = 0;
    DeviceHandle lastHandle_ = 0;
    std::string lastError_;

    WakePipe stop_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

}  // namespace updater::emulator
