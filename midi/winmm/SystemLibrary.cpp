/*
 * Both functions confine the DLL search to System32, one as the process default, one per load.
 */
#include "midi/winmm/SystemLibrary.h"

namespace updater::midi::winmm {

bool RestrictLibrarySearchToSystem() {
    return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace updater::midi::winmm
