// An in-process MIDI bus. Emulated devices attach to it as a pair of named
// ports (VirtualBusDeviceSide); the host reaches those ports through the same
// platform interfaces that the operating-system backends implement, and gets
// the periodic timer from it too.
//
// It behaves like a real driver wherever a port can tell: input arrives on a
// bus thread in the buffers the host added (a long message fills several),
// a send completes later on a bus thread, and each direction keeps its order.
// Tests can count the operations that reached it and make them fail.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "midi/InputBufferQueue.h"
#include "midi/MidiPlatform.h"
#include "midi/TimerPlatform.h"
#include "midi/posix/ThreadTimerPlatform.h"
#include "midi/virtual/BusLane.h"
#include "midi/virtual/BusOperation.h"
#include "midi/virtual/VirtualBusDeviceSide.h"

namespace updater::midi {

class VirtualBus final : public MidiPlatform, public TimerPlatform, public VirtualBusDeviceSide {
  public:
    // The same std::function type in both bases.
    using DeviceChangeHandler = MidiPlatform::DeviceChangeHandler;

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
    int SubscribeDeviceChange(DeviceChangeHandler handler) override;
    void UnsubscribeDeviceChange(int subscription) override;

    // Host side: MIDI input.
    int InputDeviceCount() override;
    bool InputDeviceName(int index, PlatformDeviceName& name) override;
    bool OpenInput(int index, MidiInCallback callback, std::uintptr_t instance,
                   MidiInHandle& handle) override;
    bool CloseInput(MidiInHandle handle) override;
    bool StartInput(MidiInHandle handle) override;
    bool StopInput(MidiInHandle handle) override;
    bool ResetInput(MidiInHandle handle) override;
    bool PrepareInputBuffer(MidiInHandle handle, MidiHeader& header) override;
    bool AddInputBuffer(MidiInHandle handle, MidiHeader& header) override;
    bool UnprepareInputBuffer(MidiInHandle handle, MidiHeader& header) override;

    // Host side: MIDI output.
    int OutputDeviceCount() override;
    bool OutputDeviceName(int index, PlatformDeviceName& name) override;
    bool OpenOutput(int index, MidiOutHandle& handle) override;
    bool CloseOutput(MidiOutHandle handle) override;
    bool ResetOutput(MidiOutHandle handle) override;
    bool PrepareOutputBuffer(MidiOutHandle handle, MidiHeader& header) override;
    bool SendLongMessage(MidiOutHandle handle, MidiHeader& header) override;
    bool UnprepareOutputBuffer(MidiOutHandle handle, MidiHeader& header) override;

    // Host side: periodic timer (standard threads, counted).
    bool GetTimerCaps(TimerCaps& caps) override;
    bool RaiseResolution(unsigned periodMs) override;
    bool EndResolution(unsigned periodMs) override;
    unsigned CreatePeriodicEvent(unsigned delayMs, unsigned resolutionMs, TimerCallback callback,
                                 std::uintptr_t user) override;
    bool KillEvent(unsigned timerId) override;
    void WakeEvent(unsigned timerId) override;
    void RestEvent(unsigned timerId) override;

    // Test probes. Refused calls are counted and logged, and have no effect.
    int Count(BusOperation operation) const;
    std::vector<BusOperation> Log() const;
    void ClearLog();
    void Refuse(BusOperation operation, bool refuse = true);
    // Sends are accepted but never finish until the output is reset.
    void SetSendsNeverComplete(bool never);
    // Messages to the host that found no started input or no added buffer.
    int DroppedToHost() const;
    // Returns once everything sent so far in either direction has been
    // delivered and every device-change notification raised so far has run.
    void Flush();
    // Calls the open input's callback on the bus's input thread, as a driver
    // would, and returns once it has run. False when input `index` is not open.
    bool InjectInputEvent(int index, MidiInEvent event, std::uintptr_t param1,
                          std::uintptr_t param2);
    // Hands the first added buffer back without filling it, with the given
    // recorded-byte count and done flag, as a misbehaving driver might.
    bool ReturnInputBuffer(int index, std::uint32_t bytesRecorded, bool done);

  private:
    struct Device {
        DeviceHandle handle = 0;
        std::string inName;
        std::string outName;
        HostMessageHandler onHostMessage;
    };
    struct InputConnection {
        DeviceHandle device = 0;
        MidiInCallback callback = nullptr;
        std::uintptr_t instance = 0;
        bool started = false;
        bool deviceGone = false;
        InputBufferQueue buffers;
    };
    struct OutputConnection {
        DeviceHandle device = 0;
        bool deviceGone = false;
    };
    struct PendingSend {
        std::uintptr_t connection = 0;
        MidiHeader* header = nullptr;
    };
    // When each direction's cable is next free, and its last delivery time.
    struct Wire {
        BusLane::Clock::time_point freeAt{};
        BusLane::Clock::time_point lastDue{};
    };

    // Counts and logs the call; true when it is to be refused.
    bool Record(BusOperation operation);
    BusLane::Clock::time_point ScheduleLocked(Wire& wire, std::size_t bytes);
    const Device* FindDeviceLocked(DeviceHandle device) const;
    InputConnection* FindInputLocked(MidiInHandle handle);
    // The open input connection of input device `index`, and its handle.
    InputConnection* FindInputByIndexLocked(int index, std::uintptr_t& handle);
    OutputConnection* FindOutputLocked(MidiOutHandle handle);
    void DeliverToHost(DeviceHandle device, const std::vector<std::uint8_t>& bytes);
    void CompleteSend(std::uint64_t sendId);
    void NotifyDeviceChange();
    void RaiseDeviceChangeLocked();

    mutable std::mutex mutex;
    std::condition_variable callbackEnded;  // a device handler or notification round ended
    std::vector<Device> devices;            // in attach order: the port index
    std::map<std::uintptr_t, InputConnection> inputs;
    std::map<std::uintptr_t, OutputConnection> outputs;
    std::map<std::uint64_t, PendingSend> pendingSends;
    std::map<int, DeviceChangeHandler> subscribers;
    DeviceHandle nextDevice = 1;
    std::uintptr_t nextConnection = 1;
    std::uint64_t nextSend = 1;
    int nextSubscription = 1;
    LinkModel link;
    Wire toHost;
    Wire toDevice;
    DeviceHandle deliveringTo = 0;  // the device whose handler runs now, or 0
    bool notifying = false;         // a notification round runs now

    std::array<std::atomic<int>, kBusOperationCount> counts{};
    std::array<std::atomic<bool>, kBusOperationCount> refused{};
    std::vector<BusOperation> log;
    std::atomic<bool> sendsNeverComplete{false};
    std::atomic<int> droppedToHost{0};

    // Last, so their threads stop before anything they use is destroyed; in
    // reverse order, as each may post to those declared before it.
    BusLane notificationLane;    // device-change notifications
    BusLane inputLane;           // device to host, and input callbacks
    BusLane outputLane;          // host to device; its handlers may reply or detach
    ThreadTimerPlatform timers;  // its callbacks may send
};

}  // namespace updater::midi
