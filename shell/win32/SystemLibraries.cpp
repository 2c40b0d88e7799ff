#include "shell/win32/SystemLibraries.h"

#include <windows.h>
#include <commctrl.h>

#include "midi/winmm/SystemLibrary.h"

namespace updater::shell::win32 {

void RestrictLibrarySearch() { midi::winmm::RestrictLibrarySearchToSystem(); }

void RegisterCommonControls() {
    // Kept loaded for the process's life: the classes it registers live in it.
    BOOL(WINAPI * initCommonControls)(const INITCOMMONCONTROLSEX*) = nullptr;
    if (!midi::winmm::ResolveFunction(midi::winmm::LoadSystemLibrary(L"comctl32.dll"),
                                      "InitCommonControlsEx", initCommonControls)) {
        return;
    }
    INITCOMMONCONTROLSEX classes{};
    classes.dwSize = sizeof classes;
    classes.dwICC = ICC_WIN95_CLASSES;
    initCommonControls(&classes);
}

}  // namespace updater::shell::win32
