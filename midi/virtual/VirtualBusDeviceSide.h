// The device side of the in-process MIDI bus: what an emulated device uses to
// appear as a pair of named ports, talk to the host and disappear again.
// VirtualBus (VirtualBus.h) implements it together with the host side.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace updater::midi {

// Throughput and delay of the simulated cable, the same in both directions.
// Zero means no limit and no delay.
struct LinkModel {
    double bytesPerSecond = 0;
    std::chrono::microseconds latency{0};
};

// Device-side interface of the bus. The concrete bus (VirtualBus) also
// implements the host-side platform interface.
class VirtualBusDeviceSide {
  public:
    using DeviceHandle = std::uint64_t;  // 0 is never a valid handle
    // Called on a bus thread with each whole message the host sent to the
    // device's output port, once the link model's time for it has passed.
    using HostMessageHandler = std::function<void(std::span<const std::uint8_t>)>;
    using DeviceChangeHandler = std::function<void()>;

    virtual ~VirtualBusDeviceSide() = default;

    // Adds a device as a host input port named `inName` (device to host) and
    // a host output port named `outName` (host to device), at the end of the
    // device lists. Raises a device-change notification.
    virtual DeviceHandle Attach(const std::string& inName, const std::string& outName,
                                HostMessageHandler onHostMessage) = 0;
    // Removes the device's ports. Host handles open on them stop receiving,
    // and sends to them fail. Once Detach returns, the handler is not called
    // again. Raises a device-change notification.
    virtual void Detach(DeviceHandle device) = 0;
    // Sends bytes from the device to the host: a message, or part of one. They
    // reach an open host input after the link model's time, on the bus's
    // input thread, which passes each complete message on.
    // Returns false when the device is not attached.
    virtual bool SendToHost(DeviceHandle device, std::span<const std::uint8_t> bytes) = 0;

    virtual void SetLinkModel(LinkModel model) = 0;
    virtual LinkModel GetLinkModel() const = 0;

    // Notifications run on a bus thread; the returned id unsubscribes.
    virtual int SubscribeDeviceChange(DeviceChangeHandler handler) = 0;
    virtual void UnsubscribeDeviceChange(int subscription) = 0;
};

}  // namespace updater::midi
