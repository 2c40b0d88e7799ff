// One MIDI output device: sends complete SysEx messages and returns once
// each has left. Sends may come from two threads at once (the update worker
// and the reply dispatcher).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "midi/MidiBackend.h"
#include "midi/MidiDeviceName.h"

namespace updater::midi {

class MidiOutPort {
  public:
    explicit MidiOutPort(MidiBackend& backend);
    ~MidiOutPort();
    MidiOutPort(const MidiOutPort&) = delete;
    MidiOutPort& operator=(const MidiOutPort&) = delete;

    // 1 when output device n is open afterwards, 0 when the platform refused.
    int Open(int n);
    // 1 when a device was open and has been closed, 0 when none was open. A
    // send in progress on another thread gives up and returns 0 first.
    int Close();
    // 1 once the whole message has left, 0 when it did not: the port is
    // closed or closing, the platform refused, or it took longer than even
    // the slowest link would (SendWaitBound). The bytes need only live for
    // the call.
    int SendLong(std::span<const std::uint8_t> message);

    void GetDeviceName(int n, PortNameDestination name);
    int GetDeviceCount();
    int DeviceId() const { return deviceId; }
    // Whether the last refused Open was refused because another program (or
    // another opener here) holds the device.
    bool HeldElsewhere() const { return heldElsewhere; }
    // Whether a send since the last Open found the device removed, rather
    // than refused or late: any thread.
    bool DeviceGone() const { return deviceGone.load(); }

    // Divides the send wait bound, so that tests can reach the give-up path
    // in milliseconds through the same code.
    void SetTimeLimitDivisor(unsigned divisor) {
        timeLimitDivisor.store(divisor == 0 ? 1 : divisor);
    }

  private:
    MidiBackend& backend;
    std::vector<std::string> listed;  // as the last count read them; the dialog's thread
    // Owned here; read by senders only while counted in sendsRunning.
    std::atomic<OutputConnection*> connection{nullptr};
    int deviceId = 0;
    bool heldElsewhere = false;
    std::atomic<bool> closing{false};
    std::atomic<bool> deviceGone{false};
    std::atomic<int> sendsRunning{0};
    std::atomic<unsigned> timeLimitDivisor{1};
};

}  // namespace updater::midi
