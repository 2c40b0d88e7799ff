#include "midi/MidiOutPort.h"

#include <thread>

#include "midi/SendWaitBound.h"

namespace updater::midi {

namespace {

// Counts a send as running for as long as it may use the connection.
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

MidiOutPort::MidiOutPort(MidiBackend& backend) : backend(backend) {}

MidiOutPort::~MidiOutPort() {
    Close();
}

int MidiOutPort::Open(int n) {
    if (connection.load() != nullptr) {
        if (n == deviceId) return 1;
        Close();
    }
    deviceId = n;
    deviceGone.store(false);
    OpenRefusal why{};
    std::unique_ptr<OutputConnection> opened = backend.OpenOutput(n, why);
    heldElsewhere = !opened && why == OpenRefusal::inUse;
    if (!opened) return 0;
    connection.store(opened.release());
    return 1;
}

int MidiOutPort::Close() {
    OutputConnection* current = connection.load();
    if (current == nullptr) return 0;
    // A sender that counted itself after this flag sees it and leaves; the
    // ones already inside return as soon as the backend has aborted them.
    closing.store(true);
    current->Abort();
    while (sendsRunning.load() != 0) std::this_thread::yield();
    connection.store(nullptr);
    delete current;
    closing.store(false);
    return 1;
}

int MidiOutPort::SendLong(std::span<const std::uint8_t> message) {
    RunningSend running(sendsRunning);
    if (closing.load()) return 0;
    OutputConnection* current = connection.load();
    if (current == nullptr) return 0;
    // A platform that never reports the send done must not hold the caller
    // for ever: the bound is generous for the slowest link.
    const SendClock::time_point deadline =
        SendClock::now() + SendWaitBound(message.size()) / timeLimitDivisor.load();
    const SendResult result = current->Send(message, deadline);
    if (result == SendResult::gone) deviceGone.store(true);
    return result == SendResult::sent ? 1 : 0;
}

void MidiOutPort::GetDeviceName(int n, PortNameDestination name) {
    // A scan counts, then asks name by name: one listing serves them all.
    if (n < 0 || static_cast<std::size_t>(n) >= listed.size()) listed = backend.OutputNames();
    CopyDeviceName(n >= 0 && static_cast<std::size_t>(n) < listed.size() ? listed[n] : "", name);
}

int MidiOutPort::GetDeviceCount() {
    listed = backend.OutputNames();
    return static_cast<int>(listed.size());
}

}  // namespace updater::midi
