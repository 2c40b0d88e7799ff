// The platform's MIDI service as the ports use it: whole messages. A backend
// (the operating system's service, or the in-process virtual bus) lists the
// devices and reports their changes, opens an input that hands over each
// complete message, and opens an output that sends one complete message at a
// time. Whatever buffers, events or callbacks the platform works with stay
// inside the backend's own folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace updater::midi {

// The longest message of the device protocol: a block of 16,383 data bytes,
// packed seven bits to the byte, in its frame. An input drops anything
// longer whole, never cut.
inline constexpr std::size_t kLongestMessage = 18742;

using SendClock = std::chrono::steady_clock;

enum class SendResult {
    sent,      // the platform says the whole message has left
    failed,    // the platform refused it for another reason
    gone,      // the device has been removed: no later send can reach it
    aborted,   // Abort was called
    timedOut,  // the deadline passed first
};

// Where an open input delivers. Called on the backend's input thread, one
// call at a time; never again once the input's connection is destroyed.
class InputSink {
  public:
    // One complete SysEx message, F0 to F7; valid for the call only.
    virtual void OnMessage(std::span<const std::uint8_t> message) = 0;
    // A message lost whole: longer than kLongestMessage, interrupted by a
    // status byte, cut off by a close, or reported broken by the platform.
    virtual void OnDropped() = 0;

  protected:
    ~InputSink() = default;
};

// An open input. Destroying it closes the device; once the destructor has
// returned, the sink is not called again.
class InputConnection {
  public:
    virtual ~InputConnection() = default;
};

// An open output. Destroying it closes the device; no Send may still be
// running then. Memory the platform still holds is kept until the platform
// gives it back, however long that is.
class OutputConnection {
  public:
    virtual ~OutputConnection() = default;
    // Sends one complete message and returns once it has left, failed, was
    // aborted or the deadline passed. Two threads may send at once; the
    // backend sends one message after the other. The bytes need only live
    // for the call.
    virtual SendResult Send(std::span<const std::uint8_t> message, SendClock::time_point deadline) = 0;
    // From any thread: every Send under way or to come returns aborted soon.
    virtual void Abort() = 0;
};

// The device lists and word of their changes, apart from any open port.
class DeviceObserver {
  public:
    using DeviceChangeHandler = std::function<void()>;

    virtual ~DeviceObserver() = default;
    // The names as the platform reports them (UTF-8), in index order.
    virtual std::vector<std::string> InputNames() = 0;
    virtual std::vector<std::string> OutputNames() = 0;
    // The handler runs on a platform thread whenever devices were added or
    // removed. Once UnsubscribeDeviceChange returns, it is not called again.
    virtual int SubscribeDeviceChange(DeviceChangeHandler handler) = 0;
    virtual void UnsubscribeDeviceChange(int subscription) = 0;
};

// Why an open gave no connection.
enum class OpenRefusal {
    refused,  // gone, refused by the platform, or out of memory
    inUse,    // another program, or another opener here, holds the device
};

class MidiBackend : public DeviceObserver {
  public:
    // Null when device `index` cannot be opened; `why` then says why.
    virtual std::unique_ptr<InputConnection> OpenInput(int index, InputSink& sink,
                                                       OpenRefusal& why) = 0;
    virtual std::unique_ptr<OutputConnection> OpenOutput(int index, OpenRefusal& why) = 0;

    // The same, for callers that need not know why.
    std::unique_ptr<InputConnection> OpenInput(int index, InputSink& sink) {
        OpenRefusal why{};
        return OpenInput(index, sink, why);
    }
    std::unique_ptr<OutputConnection> OpenOutput(int index) {
        OpenRefusal why{};
        return OpenOutput(index, why);
    }
};

}  // namespace updater::midi
