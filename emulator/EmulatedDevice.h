// One emulated device on the virtual MIDI bus: the device model behind a pair
// of named ports, with its own worker thread for replies that leave later
// (flash time, injected delays) and for restarts.
//
// Received messages are logged on arrival (as the host sent them, before any
// injected corruption) and carried out one at a time, in order, on the worker.
// When nothing else is pending and no fault is planned, a message is carried
// out on the bus's thread as it arrives, and a reply with no flash time leaves
// at once: a hand-off to the worker would cost more than a fast link's time.
// A reply leaves once the flash time of its command has passed, counted from
// when the device was free; an injected delay adds to that without keeping
// the device busy, so a delayed reply can arrive after later ones.
//
// Restart: after StartUpdate answered 11, the device waits RestartTiming::delay,
// detaches its ports, stays away for RestartTiming::downTime and attaches
// again under the same names, now in update mode.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "emulator/DeviceModel.h"
#include "emulator/FaultPlan.h"
#include "emulator/ReceivedLog.h"
#include "emulator/RestartTiming.h"
#include "midi/virtual/VirtualBusDeviceSide.h"

namespace updater::emulator {

class EmulatedDevice {
  public:
    // Both ports under one name.
    EmulatedDevice(midi::VirtualBusDeviceSide& bus, std::string portName);
    EmulatedDevice(midi::VirtualBusDeviceSide& bus, std::string inName, std::string outName);
    ~EmulatedDevice();
    EmulatedDevice(const EmulatedDevice&) = delete;
    EmulatedDevice& operator=(const EmulatedDevice&) = delete;

    // Plugs the device in; false when it already is or the bus refused.
    bool Attach();
    // Unplugs it, and cancels a pending restart or come-back.
    void Detach();
    bool IsAttached() const { return attached_.load(); }

    // Device settings; see DeviceModel.
    bool SetIdentity(const DeviceIdentity& identity);
    bool SetVersionBytes(const VersionBytes& version);
    bool SetBootTag(const BootTag& bootTag);
    void SetVersionPolicy(VersionPolicy policy, std::uint32_t installedVersion);
    void SetBatteryLow(bool low);
    void SetFlashTiming(FlashTiming timing);
    // Fits a flash chip of another size; see FlashMemory::Resize.
    void SetFlashSize(std::size_t bytes);
    void SetMode(DeviceMode mode);
    void SetRestartTiming(RestartTiming timing);
    DeviceMode Mode() const;
    std::uint32_t InstalledVersion() const;

    // Called just before each attach to or detach from the bus, on the
    // thread that does it. Set before Attach.
    void SetPlugObserver(std::function<void(PlugReason)> observer);

    void AddFault(const Fault& fault);
    void ClearFaults();

    // Messages the device sends on its own; false when it is not attached or
    // the message cannot be built (a payload byte above 0x7F, data too long).
    bool SendIdentityRequest();
    bool SendMakerCommand(std::uint8_t code, std::span<const std::uint8_t> payload);
    bool SendReadBackData(std::span<const std::uint8_t> data);
    bool SendRaw(std::span<const std::uint8_t> bytes);

    const ReceivedLog& Received() const { return log_; }
    ReceivedLog& Received() { return log_; }

    std::optional<std::vector<std::uint8_t>> ReadFlash(std::uint32_t address,
                                                       std::size_t length) const;
    void FillFlash(std::uint8_t value);
    bool PresetFlash(std::uint32_t address, std::span<const std::uint8_t> data);

    // Waits until every received message is carried out and every scheduled
    // reply, restart and come-back has happened. False when the time ran out.
    bool WaitUntilIdle(std::chrono::nanoseconds timeout);

    // Time spent so far in the device model carrying out messages: the
    // emulation's own computing, which a benchmark of the host leaves out.
    std::chrono::nanoseconds ModelTime() const {
        return std::chrono::nanoseconds(modelTime_.load());
    }

  private:
    using Clock = std::chrono::steady_clock;

    // The restart's steps are timed from when the step before really
    // happened, so the delay and the down time are never cut short.
    struct Scheduled {
        enum class Type { send, detach, attach } type;
        Bytes bytes;           // send
        bool restart = false;  // send: the restart follows; detach and attach: part of it
        std::uint64_t plugGeneration = 0;  // restart, come-back: void after the owner's Detach()
    };

    void OnHostMessage(std::span<const std::uint8_t> bytes);
    void Run();
    // Claims the device for carrying out a message on the calling thread.
    bool TryClaimForHere();
    void Process(Bytes message, bool onBusThread);
    // From the bus's thread: sends unless a Detach holds the bus calls, in
    // which case the worker sends it (and finds the device gone).
    void SendFromBusThread(Bytes reply, std::uint64_t plugGeneration);
    void Execute(const Scheduled& action);
    void Schedule(Clock::time_point at, Scheduled action);
    void AttachToBus(std::uint64_t plugGeneration, PlugReason reason);
    void DetachFromBus(PlugReason reason);
    std::uint64_t PlugGeneration();

    midi::VirtualBusDeviceSide& bus_;
    const std::string inName_;
    const std::string outName_;

    ReceivedLog log_;

    mutable std::mutex modelMutex_;  // model_, faults_, restartTiming_
    DeviceModel model_;
    FaultPlan faults_;
    RestartTiming restartTiming_;

    std::mutex busMutex_;  // handle_, changes of plugGeneration_, every call on the bus
    midi::VirtualBusDeviceSide::DeviceHandle handle_ = 0;
    std::function<void(PlugReason)> plugObserver_;
    // Read without busMutex_: the bus's thread must not wait for a Detach
    // that waits for it.
    std::atomic<std::uint64_t> plugGeneration_{0};
    std::atomic<bool> attached_{false};
    std::atomic<std::chrono::nanoseconds::rep> modelTime_{0};

    std::mutex queueMutex_;  // everything below
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Bytes> inbox_;
    std::multimap<Clock::time_point, Scheduled> schedule_;  // equal times keep their order
    Clock::time_point busyUntil_{};
    bool restartPending_ = false;
    bool working_ = false;
    bool stop_ = false;

    std::thread worker_;  // last: starts after every member above exists
};

}  // namespace updater::emulator
