// Libraries taken from the system directory only. A program started from a
// downloads folder must not pick up a planted DLL of a system library's name
// that lies beside it, so nothing here searches the program's own folder.
#pragma once

#include <windows.h>

namespace updater::midi::winmm {

// Limits every later library load of the process to the system directory.
// Call first thing, before anything loads a library by name.
bool RestrictLibrarySearchToSystem();

// The system directory's `name`, or null when it is not there.
HMODULE LoadSystemLibrary(const wchar_t* name);

// Looks `name` up in `module` into `function`; false (and null) when missing.
template <class Function>
bool ResolveFunction(HMODULE module, const char* name, Function& function) {
    FARPROC address = module != nullptr ? GetProcAddress(module, name) : nullptr;
    // GetProcAddress hands every export back as one generic pointer type.
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
    return function != nullptr;
}

}  // namespace updater::midi::winmm
