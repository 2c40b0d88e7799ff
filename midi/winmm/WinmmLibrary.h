// WinMM, reached through the functions of the system's winmm.dll rather than
// through an import: the loader would resolve an import from the program's
// own folder before our first line runs. A library that lacks any of the
// functions counts as not loaded; the platforms built on it then report no
// devices and refuse timers.
#pragma once

#include <windows.h>
#include <mmsystem.h>

namespace updater::midi::winmm {

class WinmmLibrary {
  public:
    // The system directory's winmm.dll, loaded on first use and kept for the
    // life of the process.
    static const WinmmLibrary& System();

    // The functions as `module` exports them; a null module loads nothing.
    explicit WinmmLibrary(HMODULE module);

    bool Loaded() const { return loaded; }
    HMODULE Module() const { return module; }

    decltype(&::midiInGetNumDevs) midiInGetNumDevs = nullptr;
    decltype(&::midiInGetDevCapsW) midiInGetDevCapsW = nullptr;
    decltype(&::midiInOpen) midiInOpen = nullptr;
    decltype(&::midiInClose) midiInClose = nullptr;
    decltype(&::midiInStart) midiInStart = nullptr;
    decltype(&::midiInStop) midiInStop = nullptr;
    decltype(&::midiInReset) midiInReset = nullptr;
    decltype(&::midiInPrepareHeader) midiInPrepareHeader = nullptr;
    decltype(&::midiInUnprepareHeader) midiInUnprepareHeader = nullptr;
    decltype(&::midiInAddBuffer) midiInAddBuffer = nullptr;

    decltype(&::midiOutGetNumDevs) midiOutGetNumDevs = nullptr;
    decltype(&::midiOutGetDevCapsW) midiOutGetDevCapsW = nullptr;
    decltype(&::midiOutOpen) midiOutOpen = nullptr;
    decltype(&::midiOutClose) midiOutClose = nullptr;
    decltype(&::midiOutReset) midiOutReset = nullptr;
    decltype(&::midiOutPrepareHeader) midiOutPrepareHeader = nullptr;
    decltype(&::midiOutUnprepareHeader) midiOutUnprepareHeader = nullptr;
    decltype(&::midiOutLongMsg) midiOutLongMsg = nullptr;

    decltype(&::timeGetDevCaps) timeGetDevCaps = nullptr;
    decltype(&::timeBeginPeriod) timeBeginPeriod = nullptr;
    decltype(&::timeEndPeriod) timeEndPeriod = nullptr;
    decltype(&::timeSetEvent) timeSetEvent = nullptr;
    decltype(&::timeKillEvent) timeKillEvent = nullptr;

  private:
    HMODULE module = nullptr;
    bool loaded = false;
};

}  // namespace updater::midi::winmm
