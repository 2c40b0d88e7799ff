/*
 * Starts the updater as a child process and works its windows from outside with window messages
 * and real key input. Program owns the process; its id leads TopLevelDialogs to the visible
 * dialogs, from which FindDialog and FindMessageBox pick one. Nothing here is told when the other
 * process changes something, so callers repeat their searches and checks through WaitUntil.
 */
#include "WindowDriver.h"

#include <array>
#include <thread>

#include "shell/win32/WideText.h"

namespace updater::tests::win32 {

using shell::win32::Narrow;
using shell::win32::Widen;

// Wine shows the Unix root as drive Z:, so /tmp/a.exe becomes Z:\tmp\a.exe. A path without a
// leading slash is returned unchanged.
std::string WindowsPath(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return path;
    }
    std::string windows = "Z:" + path;
    for (char& c : windows) {
        if (c == '/') c = '\\';
    }
    return windows;
}

Program::Program(const std::string& exe, const std::vector<std::string>& arguments,
                 const Environment& environment) {
    // Set here for the child to inherit, and taken back once it has started.
    for (const auto& [name, value] : environment) {
        SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str());
    }
    // Each part is quoted so that paths with spaces stay one argument.
    std::wstring commandLine = L"\"" + Widen(WindowsPath(exe)) + L"\"";
    for (const std::string& argument : arguments) {
        commandLine += L" \"" + Widen(argument) + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // CreateProcessW may write to the command line, so it gets the string's own buffer and not a
    // constant. If it fails, process_ is not set here, and Started is there for the test to check.
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &started)) {
        CloseHandle(started.hThread);
        process_ = started.hProcess;
        id_ = started.dwProcessId;
    }
    for (const auto& entry : environment) {
        // A null value removes the variable, so the next program does not inherit this device's
        // setup.
        SetEnvironmentVariableW(Widen(entry.first).c_str(), nullptr);
    }
}

Program::~Program() {
    if (process_ != nullptr) {
        // A test that stops at a failed assertion leaves its program running; it is ended here so
        // that it does not hold an instance slot in later tests.
        if (WaitForExit(0ms) == STILL_ACTIVE) Kill();
        CloseHandle(process_);
    }
}

// STILL_ACTIVE stands both for a limit that ran out and for a program that never started. A limit
// of 0 ms only asks for the present state.
DWORD Program::WaitForExit(std::chrono::milliseconds limit) {
    if (process_ == nullptr || WaitForSingleObject(process_, DWORD(limit.count())) != WAIT_OBJECT_0) {
        return STILL_ACTIVE;
    }
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    return code;
}

void Program::Kill() {
    if (process_ != nullptr) {
        TerminateProcess(process_, 99);
        // Termination is only requested by the call above, so this waits up to 5 s for the process
        // to be gone.
        WaitForSingleObject(process_, 5000);
    }
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Checked before the time, so the condition runs at least once even with a limit of zero.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

std::string Text(HWND window) {
    // WM_GETTEXT is carried across processes, wide so that no text is lost.
    std::array<wchar_t, 1024> text{};
    DWORD_PTR length = 0;
    // The time limit keeps a hung program from blocking the test; it then gives an empty text,
    // like a window without one.
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, 5000, &length)) {
        return {};
    }
    return Narrow(std::wstring_view(text.data(), length < text.size() ? length : 0));
}

std::string ClassName(HWND window) {
    std::array<wchar_t, 256> name{};
    const int length = GetClassNameW(window, name.data(), int(name.size()));
    return Narrow(std::wstring_view(name.data(), length > 0 ? std::size_t(length) : 0));
}

bool Enabled(HWND window) { return window != nullptr && IsWindowEnabled(window); }

// Collects the visible top-level dialogs of one process, or of all processes when the id is 0.
std::vector<HWND> TopLevelDialogs(DWORD processId) {
    struct Search {
        DWORD processId;
        std::vector<HWND> found;
    } search{processId, {}};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            // "#32770" is the system's window class for dialogs, which message boxes share, so
            // callers must tell them apart by their controls.
            if ((s.processId == 0 || owner == s.processId) && IsWindowVisible(window) &&
                ClassName(window) == "#32770") {
                s.found.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND FindDialog(DWORD processId, const std::string& title, int controlId) {
    for (HWND window : TopLevelDialogs(processId)) {
        if (GetDlgItem(window, controlId) != nullptr && Text(window) == title) return window;
    }
    return nullptr;
}

// Joins the non-empty static texts with " | ". An icon is a static control too, but without text
// it adds nothing.
std::string MessageBoxText(HWND box) {
    std::string text;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM parameter) -> BOOL {
            auto& joined = *reinterpret_cast<std::string*>(parameter);
            if (ClassName(child) == "Static") {
                const std::string part = Text(child);
                if (!part.empty()) joined += (joined.empty() ? "" : " | ") + part;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

HWND FindMessageBox(DWORD processId, HWND owner, int notControlId) {
    for (HWND window : TopLevelDialogs(processId)) {
        // The main window is a dialog as well; a control that only it has rules it out. A null
        // owner accepts any remaining dialog.
        if (GetDlgItem(window, notControlId) != nullptr) continue;
        if (owner == nullptr || GetWindow(window, GW_OWNER) == owner) return window;
    }
    return nullptr;
}

// Posted, not sent: a click that opens a modal box would otherwise hold the test until that box
// closes.
void Click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

bool PressKey(HWND window, WORD virtualKey) {
    // Real input goes to the foreground window, as a person's key press does.
    SetForegroundWindow(window);
    if (!WaitUntil([&] { return GetForegroundWindow() == window; }, 5s)) {
        return false;
    }
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = virtualKey;
    // The second event releases the key, so it does not stay down for later tests.
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    return SendInput(2, keys, sizeof(INPUT)) == 2;
}

}  // namespace updater::tests::win32
