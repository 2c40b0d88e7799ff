// An in-process MIDI bus. Emulated devices attach to it as a pair of named
// ports (VirtualBusDeviceSide); the host reaches those ports through the same
// backend contract as the operating system's MIDI service, and gets the
// periodic timer from it too.
//
// It behaves like a real driver wherever a port can tell: input arrives on a
// bus thread, a send completes later on a bus thread once the link model's
// time has passed, and each direction keeps its order. Tests can count the
// operations that reached it and make them fail.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "midi/MidiBackend.h"
#include "midi/threadtimer/ThreadTimerPlatform.h"
#include "midi/virtual/BusProbes.h"
#include "midi/virtual/DeviceChangeNotices.h"
#include "midi/virtual/LinkSchedule.h"
#include "midi/virtual/VirtualBusDeviceSide.h"

namespace updater::midi {

class VirtualBus final : public MidiBackend,
                         public TimerPlatform,
                         public VirtualBusDeviceSide,
                         public BusProbes {
  public:
    // The same std::function type in both bases.
    using DeviceChangeHandler = DeviceObserver::DeviceChangeHandler;

    VirtualBus() = default;
    ~VirtualBus() override = default;
    VirtualBus(const VirtualBus&) = delete;
    VirtualBus& operator=(const VirtualBus&) = delete;

    // Device side.
    DeviceHandle Attach(const std::string& inName, const std::string& outName,
                        HostMessageHandler onHostMessage) override;
    void Detach(DeviceHandle device) override;
    bool SendToHost(DeviceHandle device, std::span<const std::uint8_t> bytes) override;
    void SetLinkModel(LinkModel model) override;
    LinkModel GetLinkModel() const override;

    // Host side: devices, both directions.
    std::vector<std::string> InputNames() override;
    std::vector<std::string> OutputNames() override;
    int SubscribeDeviceChange(DeviceChangeHandler handler) override;
    void UnsubscribeDeviceChange(int subscription) override;
    using MidiBackend::OpenInput;
    using MidiBackend::OpenOutput;
    std::unique_ptr<InputConnection> OpenInput(int index, InputSink& sink,
                                               OpenRefusal& why) override;
    std::unique_ptr<OutputConnection> OpenOutput(int index, OpenRefusal& why) override;

    // Host side: periodic timer (standard threads, counted).
    unsigned CreatePeriodicEvent(unsigned periodMs, TimerCallback callback, void* user) override;
    bool KillEvent(unsigned timerId) override;
    void WakeEvent(unsigned timerId) override;
    void RestEvent(unsigned timerId) override;

    // Test probes besides BusProbes'. Sends are accepted but never finish until aborted or timed out.
    void SetSendsNeverComplete(bool never);
    // As a multi-client MIDI service does: any number of openers per port;
    // each output's sends reach the device, the device's messages reach
    // every open input. Off (the default), a second opener is told inUse.
    void SetMultiClient(bool multiClient);
    // As a MIDI service may do with a device that restarts: a device attached
    // from now on is announced at once, but its ports are listed (and can be
    // opened) only `delay` later, with no second notification.
    void SetLatePorts(std::chrono::milliseconds delay);
    // Messages to the host that found no open input.
    int DroppedToHost() const;
    // Returns once everything sent so far in either direction has been
    // delivered and every device-change notification raised so far has run.
    void Flush();

  private:
    class BusInput;  // BusConnections.h
    class BusOutput;
    struct Device {
        DeviceHandle handle = 0;
        std::string inName;
        std::string outName;
        HostMessageHandler onHostMessage;
        // Listed, and opened, from then on.
        std::chrono::steady_clock::time_point listedFrom{};
    };
    struct PendingSend {
        std::span<const std::uint8_t> bytes;  // the sender's, alive while pending
        const BusOutput* output = nullptr;
        bool leaving = false;  // on its way to the device: no abort takes it back
        bool done = false;
    };

    const Device* FindDeviceLocked(DeviceHandle device) const;
    // The device listed at `index` now, or null.
    const Device* ListedDeviceLocked(int index) const;
    std::vector<std::string> Names(std::string Device::*name);

    // The connections' side.
    void CloseInput(BusInput& input);
    void CloseOutput(BusOutput& output);
    SendResult Send(BusOutput& output, std::span<const std::uint8_t> bytes,
                    SendClock::time_point deadline);
    void Abort(BusOutput& output);

    void DeliverToHost(DeviceHandle device, const std::vector<std::uint8_t>& bytes);
    void CompleteSend(std::uint64_t sendId);

    mutable std::mutex mutex;
    std::condition_variable callbackEnded;  // a device's handler or a delivery ended
    std::condition_variable sendEnded;      // a send completed or was aborted
    std::vector<Device> devices;            // in attach order: the port index
    std::vector<BusInput*> inputs;
    std::vector<BusOutput*> outputs;
    std::map<std::uint64_t, PendingSend*> pendingSends;
    DeviceHandle nextDevice = 1;
    std::uint64_t nextSend = 1;
    LinkSchedule link;
    DeviceHandle deliveringTo = 0;        // the device whose handler runs now, or 0
    const BusInput* deliveringInput = nullptr;  // the input whose sink runs now

    std::atomic<bool> sendsNeverComplete{false};
    std::atomic<bool> multiClient{false};
    std::chrono::milliseconds latePorts{0};  // under the mutex
    std::atomic<int> droppedToHost{0};

    // Last, so their threads stop before anything they use is destroyed; in
    // reverse order, as each may post to those declared before it.
    DeviceChangeNotices notices;
    BusLane inputLane;           // device to host
    BusLane outputLane;          // host to device; its handlers may reply or detach
    ThreadTimerPlatform timers;  // its callbacks may send
};

}  // namespace updater::midi
