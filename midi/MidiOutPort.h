// One MIDI output device: sends complete SysEx messages and returns once
// each has left. Sends may come from two threads at once (the update worker
// and the reply dispatcher), each with its own header.
#pragma once

#include <atomic>
#include <chrono>

#include "midi/MidiDeviceName.h"
#include "midi/MidiOutputPlatform.h"

namespace updater::midi {

class MidiOutPort {
  public:
    explicit MidiOutPort(MidiOutputPlatform& platform);
    ~MidiOutPort();
    MidiOutPort(const MidiOutPort&) = delete;
    MidiOutPort& operator=(const MidiOutPort&) = delete;

    // 1 when output device n is open afterwards, 0 when the platform refused.
    int Open(int n);
    // 1 when a device was open and has been closed, 0 when none was open. A
    // send in progress on another thread gives up and returns 0.
    int Close();
    // 1 once the message named by the header (data, bufferLength; all else
    // zero) has been sent, 0 when it was not. The caller keeps the header and
    // its bytes alive until this returns.
    int SendLong(MidiHeader& header);

    void GetDeviceName(int n, PortNameDestination name);
    int GetDeviceCount();
    int DeviceId() const { return deviceId; }

    // Divides the send wait bound, so that tests can reach the give-up path
    // in milliseconds through the same code.
    void SetTimeLimitDivisor(unsigned divisor) {
        timeLimitDivisor.store(divisor == 0 ? 1 : divisor);
    }

  private:
    // Gives up a send: the platform releases the header, which is then
    // unprepared so the caller may free it.
    void AbandonSend(MidiOutHandle sendHandle, MidiHeader& header);

    MidiOutputPlatform& platform;
    std::atomic<MidiOutHandle> handle{MidiOutHandle::none};
    int deviceId = 0;
    std::atomic<bool> closing{false};
    std::atomic<int> sendsRunning{0};
    std::atomic<unsigned> timeLimitDivisor{1};
};

}  // namespace updater::midi
