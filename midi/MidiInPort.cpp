#include "midi/MidiInPort.h"

#include <thread>

namespace updater::midi {

MidiInPort::MidiInPort(MidiBackend& backend) : backend(backend) {}

MidiInPort::~MidiInPort() {
    Close();
    // The ReplyQueue frees the entries still queued.
}

int MidiInPort::Open() {
    if (connection) return 1;
    OpenRefusal why{};
    connection = backend.OpenInput(deviceId, *this, why);
    heldElsewhere = !connection && why == OpenRefusal::inUse;
    return connection ? 1 : 0;
}

void MidiInPort::Close() {
    // The backend delivers nothing more once the connection is gone.
    connection.reset();
}

void MidiInPort::OnMessage(std::span<const std::uint8_t> message) {
    deliveriesRunning.fetch_add(1);
    // Without memory for an entry the message is lost; later ones still come.
    if (!replyQueue.Push(message.data(), message.size())) {
        dropped.fetch_add(1);
    } else if (MessageQueuedListener* listener = queuedListener.load()) {
        listener->OnMessageQueued();
    }
    deliveriesRunning.fetch_sub(1);
}

void MidiInPort::OnDropped() {
    dropped.fetch_add(1);
}

void MidiInPort::SetMessageQueuedListener(MessageQueuedListener* listener) {
    queuedListener.store(listener);
    // A delivery that loaded the old listener takes no longer than one copy.
    while (deliveriesRunning.load() != 0) std::this_thread::yield();
}

void MidiInPort::GetDeviceName(int n, PortNameDestination name) {
    // A scan counts, then asks name by name: one listing serves them all.
    if (n < 0 || static_cast<std::size_t>(n) >= listed.size()) listed = backend.InputNames();
    CopyDeviceName(n >= 0 && static_cast<std::size_t>(n) < listed.size() ? listed[n] : "", name);
}

int MidiInPort::GetDeviceCount() {
    listed = backend.InputNames();
    return static_cast<int>(listed.size());
}

}  // namespace updater::midi
