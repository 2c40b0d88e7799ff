/*
 * Loads winmm.dll from the system directory and looks up by name the MIDI and timer functions the
 * program calls. One missing function leaves `loaded` false, even when the others were found.
 */
#include "midi/winmm/WinmmLibrary.h"

#include "midi/winmm/SystemLibrary.h"

namespace updater::midi::winmm {

const WinmmLibrary& WinmmLibrary::System() {
    // Built on the first call and shared by later ones; C++ makes this initialisation happen once
    // even when threads race to it.
    static const WinmmLibrary library(LoadSystemLibrary(L"winmm.dll"));
    return library;
}

WinmmLibrary::WinmmLibrary(HMODULE module) : module(module) {
    bool all = module != nullptr;
    // Every lookup runs, so that each function is either found or null.
    const auto resolve = [&](const char* name, auto& function) {
        // The lookup stands left of `&&` on purpose: the other way round, the first failure would
        // skip the later lookups and leave their pointers unset.
        all = ResolveFunction(module, name, function) && all;
    };
    resolve("midiInGetNumDevs", midiInGetNumDevs);
    resolve("midiInGetDevCapsW", midiInGetDevCapsW);
    resolve("midiInOpen", midiInOpen);
    resolve("midiInClose", midiInClose);
    resolve("midiInStart", midiInStart);
    resolve("midiInStop", midiInStop);
    resolve("midiInReset", midiInReset);
    resolve("midiInPrepareHeader", midiInPrepareHeader);
    resolve("midiInUnprepareHeader", midiInUnprepareHeader);
    resolve("midiInAddBuffer", midiInAddBuffer);
    resolve("midiOutGetNumDevs", midiOutGetNumDevs);
    resolve("midiOutGetDevCapsW", midiOutGetDevCapsW);
    resolve("midiOutOpen", midiOutOpen);
    resolve("midiOutClose", midiOutClose);
    resolve("midiOutReset", midiOutReset);
    resolve("midiOutPrepareHeader", midiOutPrepareHeader);
    resolve("midiOutUnprepareHeader", midiOutUnprepareHeader);
    resolve("midiOutLongMsg", midiOutLongMsg);
    resolve("timeGetDevCaps", timeGetDevCaps);
    resolve("timeBeginPeriod", timeBeginPeriod);
    resolve("timeEndPeriod", timeEndPeriod);
    resolve("timeSetEvent", timeSetEvent);
    resolve("timeKillEvent", timeKillEvent);
    loaded = all;
}

}  // namespace updater::midi::winmm
