/*
 * Lists the system's MIDI devices by index, opens ports on them and passes device-change notices
 * to subscribers. Inputs and outputs share one template for their names; opening is left to the
 * connection classes, which receive the library and the parked wait given at construction. The
 * subscriber map and its id counter share one mutex, which is released before any handler runs.
 */
#include "midi/winmm/WinmmMidiPlatform.h"

#include <windows.h>
#include <mmsystem.h>

#include <utility>

#include "midi/winmm/WinmmDeviceNames.h"
#include "midi/winmm/WinmmInputConnection.h"
#include "midi/winmm/WinmmOutputConnection.h"

namespace updater::midi::winmm {

namespace {

// Every index keeps its place: a device whose name cannot be read is listed
// without one.
template <class Caps, class CountFunction, class CapsFunction>
std::vector<std::string> Names(bool loaded, CountFunction count, CapsFunction getCaps) {
    std::vector<std::string> names;
    // Without the library the function pointers may be null, so this test has to come before the
    // first call.
    if (!loaded) return names;
    const UINT devices = count();
    for (UINT index = 0; index < devices; ++index) {
        Caps caps{};
        std::optional<std::string> name;
        if (getCaps(index, &caps, sizeof caps) == MMSYSERR_NOERROR) {
            name = Utf8DeviceName(caps.szPname, MAXPNAMELEN);
        }
        // If the second of three devices cannot be read, the list is "A", "", "C", and index 2
        // still means the third device.
        names.push_back(name.value_or(std::string()));
    }
    return names;
}

}  // namespace

WinmmMidiPlatform::WinmmMidiPlatform(const WinmmLibrary& winmm,
                                     std::chrono::milliseconds parkedSendWait)
    : winmm(winmm), parkedSendWait(parkedSendWait) {}

void WinmmMidiPlatform::NotifyDeviceChange() {
    // Handlers run from a copy, outside the lock: the mutex is not recursive, so a handler that
    // subscribes or unsubscribes would otherwise block on it. One removed after the copy may still
    // run in this round.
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

std::vector<std::string> WinmmMidiPlatform::InputNames() {
    return Names<MIDIINCAPSW>(winmm.Loaded(), winmm.midiInGetNumDevs, winmm.midiInGetDevCapsW);
}

std::vector<std::string> WinmmMidiPlatform::OutputNames() {
    return Names<MIDIOUTCAPSW>(winmm.Loaded(), winmm.midiOutGetNumDevs, winmm.midiOutGetDevCapsW);
}

std::unique_ptr<InputConnection> WinmmMidiPlatform::OpenInput(int index, InputSink& sink,
                                                              OpenRefusal& why) {
    return WinmmInputConnection::Open(winmm, index, sink, parkedSendWait, why);
}

std::unique_ptr<OutputConnection> WinmmMidiPlatform::OpenOutput(int index, OpenRefusal& why) {
    return WinmmOutputConnection::Open(winmm, index, parkedSendWait, why);
}

}  // namespace updater::midi::winmm
