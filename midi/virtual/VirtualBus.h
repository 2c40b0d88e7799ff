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

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "midi/MidiBackend.h"
#include "midi/TimerPlatform.h"
#include "midi/threadtimer/ThreadTimerPlatform.h"
#include "midi/virtual/BusLane.h"
#include "midi/virtual/BusOperation.h"
#include "midi/virtual/VirtualBusDeviceSide.h"

namespace updater::midi {

class VirtualBus final : public MidiBackend, public TimerPlatform, public VirtualBusDeviceSide {
  public:
    // The same std::function type in both bases.
    using DeviceChangeHandler = DeviceObserver::DeviceChangeHandler;

    VirtualBus();
    ~VirtualBus() override;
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
    std::unique_ptr<InputConnection> OpenInput(int index, InputSink& sink) override;
    std::unique_ptr<OutputConnection> OpenOutput(int index) override;

    // Host side: periodic timer (standard threads, counted).
    bool GetTimerCaps(TimerCaps& caps) override;
    bool RaiseResolution(unsigned periodMs) override;
    bool EndResolution(unsigned periodMs) override;
    unsigned CreatePeriodicEvent(unsigned delayMs, unsigned resolutionMs, TimerCallback callback,
                                 std::uintptr_t user) override;
    bool KillEvent(unsigned timerId) override;
    void WakeEvent(unsigned timerId) override;
    void RestEvent(unsigned timerId) override;

    // Test probes. Refused operations are counted and logged, and fail.
    int Count(BusOperation operation) const;
    std::vector<BusOperation> Log() const;
    void ClearLog();
    void Refuse(BusOperation operation, bool refuse = true);
    // Sends are accepted but never finish until aborted or timed out.
    void SetSendsNeverComplete(bool never);
    // Messages to the host that found no open input.
    int DroppedToHost() const;
    // Returns once everything sent so far in either direction has been
    // delivered and every device-change notification raised so far has run.
    void Flush();

  private:
    class BusInput;
    class BusOutput;
    struct Device {
        DeviceHandle handle = 0;
        std::string inName;
        std::string outName;
        HostMessageHandler onHostMessage;
    };
    struct PendingSend {
        std::span<const std::uint8_t> bytes;  // the sender's, alive while pending
        const BusOutput* output = nullptr;
        bool leaving = false;  // on its way to the device: no abort takes it back
        bool done = false;
    };
    // When each direction's cable is next free, and its last delivery time.
    struct Wire {
        BusLane::Clock::time_point freeAt{};
        BusLane::Clock::time_point lastDue{};
    };

    // Counts and logs the operation; true when it is to be refused.
    bool Record(BusOperation operation);
    BusLane::Clock::time_point ScheduleLocked(Wire& wire, std::size_t bytes);
    const Device* FindDeviceLocked(DeviceHandle device) const;
    std::vector<std::string> Names(std::string Device::*name);

    // The connections' side.
    void CloseInput(BusInput& input);
    void CloseOutput(BusOutput& output);
    SendResult Send(BusOutput& output, std::span<const std::uint8_t> bytes,
                    SendClock::time_point deadline);
    void Abort(BusOutput& output);

    void DeliverToHost(DeviceHandle device, const std::vector<std::uint8_t>& bytes);
    void CompleteSend(std::uint64_t sendId);
    void NotifyDeviceChange();
    void RaiseDeviceChangeLocked();

    mutable std::mutex mutex;
    std::condition_variable callbackEnded;  // a delivery or notification round ended
    std::condition_variable sendEnded;      // a send completed or was aborted
    std::vector<Device> devices;            // in attach order: the port index
    std::vector<BusInput*> inputs;
    std::vector<BusOutput*> outputs;
    std::map<std::uint64_t, PendingSend*> pendingSends;
    std::map<int, DeviceChangeHandler> subscribers;
    DeviceHandle nextDevice = 1;
    std::uint64_t nextSend = 1;
    int nextSubscription = 1;
    LinkModel link;
    Wire toHost;
    Wire toDevice;
    DeviceHandle deliveringTo = 0;        // the device whose handler runs now, or 0
    const BusInput* deliveringInput = nullptr;  // the input whose sink runs now
    bool notifying = false;               // a notification round runs now

    std::array<std::atomic<int>, kBusOperationCount> counts{};
    std::array<std::atomic<bool>, kBusOperationCount> refused{};
    std::vector<BusOperation> log;
    std::atomic<bool> sendsNeverComplete{false};
    std::atomic<int> droppedToHost{0};

    // Last, so their threads stop before anything they use is destroyed; in
    // reverse order, as each may post to those declared before it.
    BusLane notificationLane;    // device-change notifications
    BusLane inputLane;           // device to host
    BusLane outputLane;          // host to device; its handlers may reply or detach
    ThreadTimerPlatform timers;  // its callbacks may send
};

}  // namespace updater::midi
