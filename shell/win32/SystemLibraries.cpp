#include "shell/win32/SystemLibraries.h"

#include <windows.h>
#include <commctrl.h>

namespace updater::shell::win32 {

void RestrictLibrarySearch() {
    (void)SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void RegisterCommonControls() {
    // Kept loaded for the process's life: the classes it registers live in it.
    const HMODULE comctl32 = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const FARPROC address =
        comctl32 != nullptr ? GetProcAddress(comctl32, "InitCommonControlsEx") : nullptr;
    if (address == nullptr) return;
    // GetProcAddress hands every export back as one generic pointer type.
    const auto initCommonControls = reinterpret_cast<BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*)>(
        reinterpret_cast<void*>(address));
    INITCOMMONCONTROLSEX classes{};
    classes.dwSize = sizeof classes;
    classes.dwICC = ICC_WIN95_CLASSES;
    initCommonControls(&classes);
}

}  // namespace updater::shell::win32
