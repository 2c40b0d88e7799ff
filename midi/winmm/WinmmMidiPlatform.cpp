#include "midi/winmm/WinmmMidiPlatform.h"

#include <utility>
#include <vector>

#include "midi/winmm/WinmmHeaders.h"

namespace updater::midi::winmm {

WinmmMidiPlatform::WinmmMidiPlatform(const WinmmLibrary& winmm) : winmm(winmm) {}

WinmmMidiPlatform::~WinmmMidiPlatform() {
    // The ports close their devices before the platform goes; whatever is
    // still open here was abandoned and is closed without its buffers.
    for (InputConnection* connection : inputs) {
        connection->callback.store(nullptr);
        winmm.midiInReset(connection->device);
        winmm.midiInClose(connection->device);
        delete connection;
    }
    for (OutputConnection* connection : outputs) {
        winmm.midiOutReset(connection->device);
        winmm.midiOutClose(connection->device);
        delete connection;
    }
}

void WinmmMidiPlatform::NotifyDeviceChange() {
    std::vector<DeviceChangeHandler> handlers;
    {
        std::lock_guard lock(subscribersMutex);
        for (const auto& [id, handler] : subscribers) handlers.push_back(handler);
    }
    for (const DeviceChangeHandler& handler : handlers) handler();
}

int WinmmMidiPlatform::SubscribeDeviceChange(DeviceChangeHandler handler) {
    std::lock_guard lock(subscribersMutex);
    const int id = nextSubscription++;
    subscribers.emplace(id, std::move(handler));
    return id;
}

void WinmmMidiPlatform::UnsubscribeDeviceChange(int subscription) {
    std::lock_guard lock(subscribersMutex);
    subscribers.erase(subscription);
}

WinmmMidiPlatform::InputConnection* WinmmMidiPlatform::FindInput(MidiInHandle handle) {
    auto* connection = reinterpret_cast<InputConnection*>(handle);
    std::lock_guard lock(connectionsMutex);
    return inputs.count(connection) != 0 ? connection : nullptr;
}

WinmmMidiPlatform::OutputConnection* WinmmMidiPlatform::FindOutput(MidiOutHandle handle) {
    auto* connection = reinterpret_cast<OutputConnection*>(handle);
    std::lock_guard lock(connectionsMutex);
    return outputs.count(connection) != 0 ? connection : nullptr;
}

template <class Connection>
bool WinmmMidiPlatform::DriverHoldsNone(Connection& connection) {
    std::lock_guard lock(connection.mutex);
    for (MidiHeader* header : connection.held) {
        if (DriverHolds(*header)) return false;
    }
    return true;
}

template bool WinmmMidiPlatform::DriverHoldsNone(InputConnection&);
template bool WinmmMidiPlatform::DriverHoldsNone(OutputConnection&);

}  // namespace updater::midi::winmm
