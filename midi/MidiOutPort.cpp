#include "midi/MidiOutPort.h"

#include <algorithm>
#include <thread>

#include "midi/SendWaitBound.h"

namespace updater::midi {

namespace {

using Clock = std::chrono::steady_clock;

#if defined(_WIN32)
// Windows sleeps in whole timer ticks (1 ms while the timer's resolution is
// raised); a shorter sleep only yields and keeps a core busy for the send.
constexpr std::chrono::microseconds kDonePollInterval{1000};
#else
// Finer than the link needs for a short message: a whole millisecond would
// add about as much again to every 4,700-byte block on a fast link.
constexpr std::chrono::microseconds kDonePollInterval{50};
#endif

// Counts a send as running for as long as it may use the handle.
class RunningSend {
  public:
    explicit RunningSend(std::atomic<int>& counter) : counter(counter) { counter.fetch_add(1); }
    ~RunningSend() { counter.fetch_sub(1); }
    RunningSend(const RunningSend&) = delete;
    RunningSend& operator=(const RunningSend&) = delete;

  private:
    std::atomic<int>& counter;
};

}  // namespace

MidiOutPort::MidiOutPort(MidiOutputPlatform& platform) : platform(platform) {}

MidiOutPort::~MidiOutPort() {
    Close();
}

int MidiOutPort::Open(int n) {
    if (handle.load() != MidiOutHandle::none) {
        if (n == deviceId) return 1;
        Close();
    }
    deviceId = n;
    MidiOutHandle opened = MidiOutHandle::none;
    if (!platform.OpenOutput(n, opened)) return 0;
    handle.store(opened);
    return 1;
}

int MidiOutPort::Close() {
    const MidiOutHandle current = handle.load();
    if (current == MidiOutHandle::none) return 0;
    // Sends in progress see the flag within one poll and give up; the
    // device is closed only once none of them uses it any more.
    closing.store(true);
    while (sendsRunning.load() != 0) std::this_thread::sleep_for(kDonePollInterval);
    (void)platform.CloseOutput(current);  // the handle is forgotten either way
    handle.store(MidiOutHandle::none);
    closing.store(false);
    return 1;
}

int MidiOutPort::SendLong(MidiHeader& header) {
    RunningSend running(sendsRunning);
    if (closing.load()) return 0;
    const MidiOutHandle sendHandle = handle.load();
    if (sendHandle == MidiOutHandle::none) return 0;

    if (!platform.PrepareOutputBuffer(sendHandle, header)) return 0;
    if (!platform.SendLongMessage(sendHandle, header)) {
        (void)platform.UnprepareOutputBuffer(sendHandle, header);
        return 0;
    }
    // A platform that never reports the send done must not hold the caller
    // for ever: the bound is generous for the slowest link.
    const Clock::time_point deadline =
        Clock::now() + SendWaitBound(header.bufferLength) / timeLimitDivisor.load();
    while (!header.IsDone()) {
        if (closing.load() || Clock::now() >= deadline) {
            AbandonSend(sendHandle, header);
            return 0;
        }
        std::this_thread::sleep_for(kDonePollInterval);
    }
    (void)platform.UnprepareOutputBuffer(sendHandle, header);  // sent either way
    return 1;
}

void MidiOutPort::AbandonSend(MidiOutHandle sendHandle, MidiHeader& header) {
    (void)platform.ResetOutput(sendHandle);
    (void)platform.UnprepareOutputBuffer(sendHandle, header);
}

void MidiOutPort::GetDeviceName(int n, PortNameDestination name) {
    PlatformDeviceName platformName{};
    if (!platform.OutputDeviceName(n, platformName)) {
        std::fill(name.begin(), name.end(), '\0');
        return;
    }
    CopyDeviceName(platformName, name);
}

int MidiOutPort::GetDeviceCount() {
    return platform.OutputDeviceCount();
}

}  // namespace updater::midi
