// A stand-in for the device side of the virtual bus: records what the device
// does and lets a test deliver host messages by hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "midi/virtual/VirtualBusDeviceSide.h"

namespace updater::emulator::testing {

// mutex_ guards the handler, the current handle and the recorded lists; changed_ wakes waiting
// tests whenever one of those lists grows. deliverMutex_ is held for the whole of a handler call.
// Code that needs both takes deliverMutex_ first, and keeping that order prevents a deadlock
// between Deliver and Detach.
class FakeDeviceBus : public midi::VirtualBusDeviceSide {
  public:
    struct Event {
        enum class Type { attach, detach } type;
        std::string inName;
        std::string outName;
        std::chrono::steady_clock::time_point time;
    };
    struct Sent {
        std::vector<std::uint8_t> bytes;
        std::chrono::steady_clock::time_point time;
    };

    DeviceHandle Attach(const std::string& inName, const std::string& outName,
                        HostMessageHandler onHostMessage) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(onHostMessage);
        // Handles count up from 1, which leaves 0 to mean that nothing is attached. A handle from
        // before a restart therefore never matches the current one.
        current_ = ++lastHandle_;
        names_ = {inName, outName};
        events_.push_back({Event::Type::attach, inName, outName, Now()});
        changed_.notify_all();
        return current_;
    }

    void Detach(DeviceHandle device) override {
        // Waits for a delivery running on another thread to finish. The mutex is recursive so that
        // a handler can detach from within its own delivery.
        std::lock_guard delivering(deliverMutex_);
        std::lock_guard lock(mutex_);
        // A handle from an earlier attach changes nothing and records no event.
        if (device != current_) {
            return;
        }
        handler_ = nullptr;
        current_ = 0;
        events_.push_back({Event::Type::detach, names_.first, names_.second, Now()});
        changed_.notify_all();
    }

    bool SendToHost(DeviceHandle device, std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        // With nothing attached current_ is 0 as well, so without the first test a zero handle
        // would match and the message would be recorded.
        if (device == 0 || device != current_) {
            return false;
        }
        sent_.push_back({{bytes.begin(), bytes.end()}, Now()});
        changed_.notify_all();
        return true;
    }

    void SetLinkModel(midi::LinkModel model) override { link_ = model; }
    midi::LinkModel GetLinkModel() const override { return link_; }
    int SubscribeDeviceChange(DeviceChangeHandler) override { return 1; }
    void UnsubscribeDeviceChange(int) override {}

    // Delivers a host message the way the bus does: on the caller's thread,
    // never after Detach has returned. False when no device is attached. The
    // handler may answer (or detach) from within.
    bool Deliver(std::vector<std::uint8_t> bytes) {
        std::lock_guard delivering(deliverMutex_);
        HostMessageHandler handler;
        {
            std::lock_guard lock(mutex_);
            // The handler is copied under the lock but called after its release, because an answer
            // through SendToHost locks mutex_ again and that mutex is not recursive. The copy also
            // stays valid if the handler detaches and so clears handler_.
            handler = handler_;
        }
        if (!handler) {
            return false;
        }
        handler(bytes);
        return true;
    }

    // Returns a copy, so a test can walk through it while the device goes on sending.
    std::vector<Sent> SentMessages() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<Event> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool WaitForSent(std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        // Returns at once if enough messages are already recorded, and false if the timeout passes
        // first.
        return changed_.wait_for(lock, timeout, [&] { return sent_.size() >= count; });
    }
    bool WaitForEvents(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    }

  private:
    static std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }

    std::recursive_mutex deliverMutex_;  // held by a delivery; Detach waits for it
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    HostMessageHandler handler_;
    DeviceHandle current_ = 0;
    DeviceHandle lastHandle_ = 0;
    std::pair<std::string, std::string> names_;
    std::vector<Sent> sent_;
    std::vector<Event> events_;
    midi::LinkModel link_;
};

}  // namespace updater::emulator::testing
