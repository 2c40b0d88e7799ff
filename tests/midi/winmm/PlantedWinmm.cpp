// A stand-in winmm.dll that leaves a mark beside itself when it is loaded:
// copied beside a program, it shows whether that program's WinMM came from
// the program's own folder.
#define WIN32_LEAN_AND_MEAN  // its own midiInGetNumDevs, not the declared import
#include <windows.h>

#include <string>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return TRUE;
    std::wstring mark(path, length);
    mark.replace(mark.find_last_of(L"\\/") + 1, std::wstring::npos, L"planted-winmm-loaded.mark");
    const HANDLE file = CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return TRUE;
}

// Looks like WinMM to a loader that checks for a function or two.
extern "C" __declspec(dllexport) UINT WINAPI midiInGetNumDevs() {
    return 0;
}
