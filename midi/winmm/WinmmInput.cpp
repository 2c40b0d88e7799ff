// MIDI input on WinMM: the driver's callback translated for the port.
#include <climits>
#include <new>

#include "midi/winmm/WinmmDeviceNames.h"
#include "midi/winmm/WinmmHeaders.h"
#include "midi/winmm/WinmmMidiPlatform.h"

namespace updater::midi::winmm {

namespace {

// The handle is the connection's address as an integer, so OnInput can rebuild from its instance
// value the same handle that OpenInput gave out.
MidiInHandle ToHandle(const void* connection) {
    return static_cast<MidiInHandle>(reinterpret_cast<std::uintptr_t>(connection));
}

}  // namespace

int WinmmMidiPlatform::InputDeviceCount() {
    if (!winmm.Loaded()) return 0;
    const UINT count = winmm.midiInGetNumDevs();
    // Clamped, since a count above INT_MAX would not fit the int result.
    return count <= INT_MAX ? static_cast<int>(count) : INT_MAX;
}

bool WinmmMidiPlatform::InputDeviceName(int index, PlatformDeviceName& name) {
    // A negative index is refused before the cast, which would turn it into a huge device number.
    if (!winmm.Loaded() || index < 0) return false;
    MIDIINCAPSW caps{};
    if (winmm.midiInGetDevCapsW(static_cast<UINT_PTR>(index), &caps, sizeof caps) !=
        MMSYSERR_NOERROR) {
        return false;
    }
    return Utf8DeviceName(caps.szPname, MAXPNAMELEN, name);
}

bool WinmmMidiPlatform::OpenInput(int index, MidiInCallback callback, std::uintptr_t instance,
                                  MidiInHandle& handle) {
    if (!winmm.Loaded() || index < 0 || callback == nullptr) return false;
    auto* connection = new (std::nothrow) InputConnection{};
    if (connection == nullptr) return false;
    // Set before the open: the driver may call back (MIM_OPEN) from within it.
    connection->callback = callback;
    connection->instance = instance;
    HMIDIIN device = nullptr;
    // A MIM_OPEN sent from within this call reaches the port's callback before `handle` is written
    // and before the connection is in `inputs`.
    if (winmm.midiInOpen(&device, static_cast<UINT>(index),
                         reinterpret_cast<DWORD_PTR>(&WinmmMidiPlatform::OnInput),
                         reinterpret_cast<DWORD_PTR>(connection),
                         CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        delete connection;
        return false;
    }
    connection->device = device;
    {
        std::lock_guard lock(connectionsMutex);
        inputs.insert(connection);
    }
    handle = ToHandle(connection);
    return true;
}

// Closes the device first, then forgets and frees the connection. The order matters: MIM_CLOSE
// arrives through OnInput, which still reads the connection. When WinMM refuses the close, the
// connection stays in `inputs` and the handle can be closed again later.
bool WinmmMidiPlatform::CloseInput(MidiInHandle handle) {
    InputConnection* connection = FindInput(handle);
    if (connection == nullptr) return false;
    // Refused while buffers are added; the callbacks end with the close.
    if (winmm.midiInClose(connection->device) != MMSYSERR_NOERROR) return false;
    {
        std::lock_guard lock(connectionsMutex);
        inputs.erase(connection);
    }
    delete connection;
    return true;
}

bool WinmmMidiPlatform::StartInput(MidiInHandle handle) {
    InputConnection* connection = FindInput(handle);
    return connection != nullptr && winmm.midiInStart(connection->device) == MMSYSERR_NOERROR;
}

bool WinmmMidiPlatform::StopInput(MidiInHandle handle) {
    InputConnection* connection = FindInput(handle);
    if (connection == nullptr) return false;
    // The second test runs only when WinMM refused the stop; the refusal then still counts as
    // stopped if the driver holds no buffer.
    return winmm.midiInStop(connection->device) == MMSYSERR_NOERROR ||
           DriverHoldsNone(*connection);
}

bool WinmmMidiPlatform::ResetInput(MidiInHandle handle) {
    InputConnection* connection = FindInput(handle);
    if (connection == nullptr) return false;
    // The driver hands every added buffer back through the callback first.
    return winmm.midiInReset(connection->device) == MMSYSERR_NOERROR ||
           DriverHoldsNone(*connection);
}

bool WinmmMidiPlatform::PrepareInputBuffer(MidiInHandle handle, MidiHeader& header) {
    InputConnection* connection = FindInput(handle);
    if (connection == nullptr || header.data == nullptr || header.bufferLength == 0) return false;
    // The port prepares again before each add: once is enough for WinMM.
    if (const MIDIHDR* bound = BoundHeader(header); bound != nullptr &&
                                                    (bound->dwFlags & MHDR_PREPARED) != 0) {
        return true;
    }
    MIDIHDR* bound = BindHeader(header);
    if (bound == nullptr) return false;
    if (winmm.midiInPrepareHeader(connection->device, bound, sizeof *bound) != MMSYSERR_NOERROR) {
        // Gives back the binding made just above: WinMM did not prepare the header, so no
        // unprepare is owed for it.
        ReleaseHeader(header);
        return false;
    }
    header.flags.fetch_or(kMidiHeaderPrepared);
    return true;
}

// Records the header as the driver's before handing it over, and undoes both records when the
// driver refuses it. A header that was never prepared has no bound MIDIHDR and is refused at once.
bool WinmmMidiPlatform::AddInputBuffer(MidiInHandle handle, MidiHeader& header) {
    InputConnection* connection = FindInput(handle);
    MIDIHDR* bound = BoundHeader(header);
    if (connection == nullptr || bound == nullptr) return false;
    // Read before MarkQueued changes the flags, so that MarkRefused can be given the earlier
    // state.
    const std::uint32_t before = header.flags.load();
    // Marked first: the driver may hand it back before the add returns.
    MarkQueued(header);
    {
        std::lock_guard lock(connection->mutex);
        // Inserted before the add, because OnInput may erase it before midiInAddBuffer returns;
        // inserting afterwards would leave an entry for a buffer already handed back. The lock
        // ends before the WinMM call, since OnInput takes the same mutex on the driver's side.
        connection->held.insert(&header);
    }
    if (winmm.midiInAddBuffer(connection->device, bound, sizeof *bound) == MMSYSERR_NOERROR) {
        return true;
    }
    {
        std::lock_guard lock(connection->mutex);
        connection->held.erase(&header);
    }
    MarkRefused(header, before);
    return false;
}

bool WinmmMidiPlatform::UnprepareInputBuffer(MidiInHandle handle, MidiHeader& header) {
    InputConnection* connection = FindInput(handle);
    if (connection == nullptr) return false;
    MIDIHDR* bound = BoundHeader(header);
    if (bound == nullptr) return true;  // never prepared: nothing to undo
    const MMRESULT result = winmm.midiInUnprepareHeader(connection->device, bound, sizeof *bound);
    // A device gone away refuses the call, yet no longer holds the buffer.
    if (result != MMSYSERR_NOERROR && (result == MIDIERR_STILLPLAYING || DriverHolds(header))) {
        return false;
    }
    {
        std::lock_guard lock(connection->mutex);
        // Usually gone already, erased when the buffer came back; erasing again does no harm and
        // leaves no pointer to a header the caller may now free.
        connection->held.erase(&header);
    }
    ReleaseHeader(header);
    return true;
}

// Turns a WinMM input message into the port's event and calls the port's callback with it. Short
// data and errors pass `param1` on unchanged. For long messages `param1` is the MIDIHDR, and the
// callback gets the address of the port's own MidiHeader instead, taken from `dwUser`.
void CALLBACK WinmmMidiPlatform::OnInput(HMIDIIN /*device*/, UINT message, DWORD_PTR instance,
                                         DWORD_PTR param1, DWORD_PTR param2) {
    auto* connection = reinterpret_cast<InputConnection*>(instance);
    if (connection == nullptr) return;
    const MidiInHandle handle = ToHandle(connection);
    MidiInEvent event;
    std::uintptr_t first = param1;
    switch (message) {
        case MIM_OPEN: event = MidiInEvent::opened; break;
        case MIM_CLOSE: event = MidiInEvent::closed; break;
        case MIM_DATA: event = MidiInEvent::shortData; break;
        case MIM_ERROR: event = MidiInEvent::error; break;
        case MIM_LONGDATA:
        case MIM_LONGERROR: {
            auto* bound = reinterpret_cast<MIDIHDR*>(param1);
            if (bound == nullptr) return;
            auto* header = reinterpret_cast<MidiHeader*>(bound->dwUser);
            if (header == nullptr) return;
            {
                std::lock_guard lock(connection->mutex);
                // Erased before the port's callback runs: that callback may add the same header
                // again, and a later erase would remove the new entry. The lock is also released
                // by then, as AddInputBuffer takes it.
                connection->held.erase(header);
            }
            MarkReturned(*bound);
            event = message == MIM_LONGDATA ? MidiInEvent::longData : MidiInEvent::longError;
            first = reinterpret_cast<std::uintptr_t>(header);
            break;
        }
        default: return;  // MIM_MOREDATA and anything newer
    }
    // Loaded once into a local, so the pointer tested is the pointer called even if the field
    // changes in between.
    if (const MidiInCallback callback = connection->callback.load()) {
        callback(handle, event, connection->instance, first, param2);
    }
}

}  // namespace updater::midi::winmm
