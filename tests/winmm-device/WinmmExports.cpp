// The WinMM functions of the test winmm.dll, each handed to the process's
// emulated device, plus kivuTestDevice for the tests that steer it.
#include <windows.h>
#include <mmsystem.h>

#include "tests/winmm-device/TestDevice.h"

using kivu_test_device::TestDevice;

namespace {

// Instance() makes the device on first use, so whichever export comes here first is the one that
// starts it.
kivu_test_device::DevicePorts& Ports() {
    return TestDevice::Instance().Ports();
}

kivu_test_device::TestTimer& Timer() {
    return TestDevice::Instance().Timer();
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // Threads then come and go without a call to DllMain. The device is not touched here, since
    // waiting for its threads under the loader lock could deadlock.
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}

int WINAPI kivuTestDevice(const char* command) {
    // Control takes a string_view, which must not be built from a null pointer.
    if (command == nullptr) return -1;
    return TestDevice::Instance().Control(command);
}

// How many late writes there were; the first `capacity` of them go to `writes`.
int WINAPI kivuTestDeviceLateWrites(kivu_test_device::LateWrite* writes, int capacity) {
    // A copy taken once, so the entries handed out and the count returned agree even if another
    // late write comes in between.
    const auto late = Ports().LateWrites();
    // With capacity 2 and five late writes, two are copied and 5 is returned. A capacity of 0 or
    // less copies nothing and leaves writes alone, which is enough to ask for the count.
    for (int i = 0; i < capacity && static_cast<std::size_t>(i) < late.size(); ++i) {
        writes[i] = late[static_cast<std::size_t>(i)];
    }
    return static_cast<int>(late.size());
}

UINT WINAPI midiInGetNumDevs() {
    return Ports().InputCount();
}

MMRESULT WINAPI midiInGetDevCapsW(UINT_PTR id, LPMIDIINCAPSW caps, UINT size) {
    return Ports().InputCaps(id, caps, size);
}

MMRESULT WINAPI midiInOpen(LPHMIDIIN handle, UINT id, DWORD_PTR callback, DWORD_PTR instance,
                           DWORD flags) {
    return Ports().InOpen(handle, id, callback, instance, flags);
}

MMRESULT WINAPI midiInClose(HMIDIIN handle) {
    return Ports().InClose(handle);
}

MMRESULT WINAPI midiInStart(HMIDIIN handle) {
    return Ports().InStart(handle);
}

MMRESULT WINAPI midiInStop(HMIDIIN handle) {
    return Ports().InStop(handle);
}

MMRESULT WINAPI midiInReset(HMIDIIN handle) {
    return Ports().InReset(handle);
}

MMRESULT WINAPI midiInPrepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size) {
    return Ports().InPrepare(handle, header, size);
}

MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size) {
    return Ports().InUnprepare(handle, header, size);
}

MMRESULT WINAPI midiInAddBuffer(HMIDIIN handle, LPMIDIHDR header, UINT size) {
    return Ports().InAddBuffer(handle, header, size);
}

UINT WINAPI midiOutGetNumDevs() {
    return Ports().OutputCount();
}

MMRESULT WINAPI midiOutGetDevCapsW(UINT_PTR id, LPMIDIOUTCAPSW caps, UINT size) {
    return Ports().OutputCaps(id, caps, size);
}

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT handle, UINT id, DWORD_PTR callback, DWORD_PTR instance,
                            DWORD flags) {
    return Ports().OutOpen(handle, id, callback, instance, flags);
}

MMRESULT WINAPI midiOutClose(HMIDIOUT handle) {
    // The close comes first and its result is kept: a refused close asks for no report, and the
    // caller gets the same result either way.
    const MMRESULT result = Ports().OutClose(handle);
    // The program is done with the device for now: its flash is worth a look.
    if (result == MMSYSERR_NOERROR) TestDevice::Instance().RequestReports();
    return result;
}

MMRESULT WINAPI midiOutReset(HMIDIOUT handle) {
    return Ports().OutReset(handle);
}

MMRESULT WINAPI midiOutPrepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
    return Ports().OutPrepare(handle, header, size);
}

MMRESULT WINAPI midiOutUnprepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
    return Ports().OutUnprepare(handle, header, size);
}

MMRESULT WINAPI midiOutLongMsg(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
    return Ports().OutLongMsg(handle, header, size);
}

MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS caps, UINT size) {
    return Timer().GetDevCaps(caps, size);
}

MMRESULT WINAPI timeBeginPeriod(UINT period) {
    return Timer().BeginPeriod(period);
}

// Begins are counted per period: after two begins of 5, two ends of 5 succeed and a third gives
// TIMERR_NOCANDO.
MMRESULT WINAPI timeEndPeriod(UINT period) {
    return Timer().EndPeriod(period);
}

// The value returned is the event's id, not an error code; 0 means refused.
MMRESULT WINAPI timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user,
                             UINT flags) {
    return Timer().SetEvent(delay, resolution, callback, user, flags);
}

// A one-shot event is forgotten before its callback runs, so killing it from then on gives
// MMSYSERR_INVALPARAM.
MMRESULT WINAPI timeKillEvent(UINT id) {
    return Timer().KillEvent(id);
}

// Counted from the making of the timer, not from system start, and cut to 32 bits, so it returns
// to 0 after about 49.7 days.
DWORD WINAPI timeGetTime() {
    return Timer().Milliseconds();
}

}  // extern "C"
