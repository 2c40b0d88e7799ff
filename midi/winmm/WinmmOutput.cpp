// MIDI output on WinMM: long messages through the driver's MIDIHDRs, their
// completion carried from the driver's header to the port's.
#include <climits>
#include <new>

#include "midi/winmm/WinmmDeviceNames.h"
#include "midi/winmm/WinmmHeaders.h"
#include "midi/winmm/WinmmMidiPlatform.h"

namespace updater::midi::winmm {

// Runs MIDI output with a driver callback: callers open a device, prepare a header, send it,
// unprepare it and close. Each connection lists in `held` the headers handed to midiOutLongMsg,
// under its own mutex, and OnOutput takes a header off that list before marking it returned. The
// set of open connections has a separate mutex. Handles are connection pointers turned into
// numbers, and the calls that take one look it up through FindOutput first.
int WinmmMidiPlatform::OutputDeviceCount() {
    if (!winmm.Loaded()) return 0;
    const UINT count = winmm.midiOutGetNumDevs();
    // Clamped, because a count above INT_MAX would not fit the int result.
    return count <= INT_MAX ? static_cast<int>(count) : INT_MAX;
}

bool WinmmMidiPlatform::OutputDeviceName(int index, PlatformDeviceName& name) {
    if (!winmm.Loaded() || index < 0) return false;
    MIDIOUTCAPSW caps{};
    if (winmm.midiOutGetDevCapsW(static_cast<UINT_PTR>(index), &caps, sizeof caps) !=
        MMSYSERR_NOERROR) {
        return false;
    }
    return Utf8DeviceName(caps.szPname, MAXPNAMELEN, name);
}

bool WinmmMidiPlatform::OpenOutput(int index, MidiOutHandle& handle) {
    if (!winmm.Loaded() || index < 0) return false;
    // Allocated before the device is opened, since its address is the instance value WinMM passes
    // to each callback.
    auto* connection = new (std::nothrow) OutputConnection{};
    if (connection == nullptr) return false;
    HMIDIOUT device = nullptr;
    if (winmm.midiOutOpen(&device, static_cast<UINT>(index),
                          reinterpret_cast<DWORD_PTR>(&WinmmMidiPlatform::OnOutput),
                          reinterpret_cast<DWORD_PTR>(connection),
                          CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        delete connection;
        return false;
    }
    connection->device = device;
    {
        std::lock_guard lock(connectionsMutex);
        outputs.insert(connection);
    }
    handle = static_cast<MidiOutHandle>(reinterpret_cast<std::uintptr_t>(connection));
    return true;
}

bool WinmmMidiPlatform::CloseOutput(MidiOutHandle handle) {
    OutputConnection* connection = FindOutput(handle);
    if (connection == nullptr) return false;
    // A refused close leaves the connection listed and its handle usable, so the caller can try
    // again. The record is deleted only after WinMM has closed the device, because callbacks reach
    // it through the instance pointer.
    if (winmm.midiOutClose(connection->device) != MMSYSERR_NOERROR) return false;
    {
        std::lock_guard lock(connectionsMutex);
        outputs.erase(connection);
    }
    delete connection;
    return true;
}

bool WinmmMidiPlatform::ResetOutput(MidiOutHandle handle) {
    OutputConnection* connection = FindOutput(handle);
    if (connection == nullptr) return false;
    // The driver marks every pending header done and reports it first.
    return winmm.midiOutReset(connection->device) == MMSYSERR_NOERROR ||
           DriverHoldsNone(*connection);
}

bool WinmmMidiPlatform::PrepareOutputBuffer(MidiOutHandle handle, MidiHeader& header) {
    OutputConnection* connection = FindOutput(handle);
    if (connection == nullptr || header.data == nullptr || header.bufferLength == 0) return false;
    // Remembered so that a failed prepare undoes only a binding made here; a header that was
    // already bound keeps its MIDIHDR.
    const bool wasBound = BoundHeader(header) != nullptr;
    MIDIHDR* bound = BindHeader(header);
    if (bound == nullptr) return false;
    if (winmm.midiOutPrepareHeader(connection->device, bound, sizeof *bound) != MMSYSERR_NOERROR) {
        if (!wasBound) ReleaseHeader(header);
        return false;
    }
    header.flags.fetch_or(kMidiHeaderPrepared);
    return true;
}

bool WinmmMidiPlatform::SendLongMessage(MidiOutHandle handle, MidiHeader& header) {
    OutputConnection* connection = FindOutput(handle);
    MIDIHDR* bound = BoundHeader(header);
    if (connection == nullptr || bound == nullptr) return false;
    // Taken before MarkQueued changes the flags, so that MarkRefused gets the state from before
    // this attempt.
    const std::uint32_t before = header.flags.load();
    // Marked first: the driver may report it done before the send returns.
    MarkQueued(header);
    {
        // Listed before the send: a fast completion would otherwise find nothing to erase, and the
        // later insert would leave a finished header listed. The lock ends before midiOutLongMsg,
        // as OnOutput takes the same mutex.
        std::lock_guard lock(connection->mutex);
        connection->held.insert(&header);
    }
    if (winmm.midiOutLongMsg(connection->device, bound, sizeof *bound) == MMSYSERR_NOERROR) {
        return true;
    }
    {
        std::lock_guard lock(connection->mutex);
        connection->held.erase(&header);
    }
    MarkRefused(header, before);
    return false;
}

bool WinmmMidiPlatform::UnprepareOutputBuffer(MidiOutHandle handle, MidiHeader& header) {
    OutputConnection* connection = FindOutput(handle);
    if (connection == nullptr) return false;
    MIDIHDR* bound = BoundHeader(header);
    if (bound == nullptr) return true;
    const MMRESULT result =
        winmm.midiOutUnprepareHeader(connection->device, bound, sizeof *bound);
    // A refusal keeps the header bound only while it is still playing or the driver holds it.
    // After any other error the header is released all the same and the call returns true.
    if (result != MMSYSERR_NOERROR && (result == MIDIERR_STILLPLAYING || DriverHolds(header))) {
        return false;
    }
    {
        std::lock_guard lock(connection->mutex);
        connection->held.erase(&header);
    }
    ReleaseHeader(header);
    return true;
}

void CALLBACK WinmmMidiPlatform::OnOutput(HMIDIOUT /*device*/, UINT message, DWORD_PTR instance,
                                          DWORD_PTR param1, DWORD_PTR /*param2*/) {
    auto* connection = reinterpret_cast<OutputConnection*>(instance);
    // The same callback also receives the device's open and close messages, which carry no header.
    if (connection == nullptr || message != MOM_DONE) return;
    auto* bound = reinterpret_cast<MIDIHDR*>(param1);
    if (bound == nullptr) return;
    // Unlisted first: once the done flag shows, the port may unprepare and
    // free the header.
    auto* header = reinterpret_cast<MidiHeader*>(bound->dwUser);
    {
        std::lock_guard lock(connection->mutex);
        connection->held.erase(header);
    }
    MarkReturned(*bound);
}

}  // namespace updater::midi::winmm
