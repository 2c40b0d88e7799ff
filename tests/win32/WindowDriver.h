// Drives another process's Win32 windows from outside, as a person would:
// starts programs, finds windows by their titles, reads controls, presses
// buttons and keys. Everything here waits with a limit and reports failure
// instead of hanging.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace updater::tests::win32 {

using namespace std::chrono_literals;

// A started program; the handles are closed with it.
class Program {
  public:
    using Environment = std::vector<std::pair<std::string, std::string>>;
    // `exe` may be a Unix path (Wine maps it through drive Z:). The program
    // gets this process's environment with `environment` added.
    Program(const std::string& exe, const std::vector<std::string>& arguments,
            const Environment& environment = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return process_ != nullptr; }
    DWORD Id() const { return id_; }
    // The exit code once it has ended within `limit`, else STILL_ACTIVE.
    DWORD WaitForExit(std::chrono::milliseconds limit);
    void Kill();

  private:
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

std::string WindowsPath(const std::string& path);

// Polls `condition` every few milliseconds until it holds or `limit` passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Visible top-level dialog-class windows of process `processId` (0: any).
std::vector<HWND> TopLevelDialogs(DWORD processId);

// A visible top-level dialog with exactly `title` that has control `controlId`.
HWND FindDialog(DWORD processId, const std::string& title, int controlId);

std::string Text(HWND window);
std::string ClassName(HWND window);
bool Enabled(HWND window);
// The texts of a message box's static controls, joined by " | ".
std::string MessageBoxText(HWND box);
// A message box (a dialog without control `notControlId`) owned by `owner`,
// or any top-level one of `processId` when `owner` is null.
HWND FindMessageBox(DWORD processId, HWND owner, int notControlId);

// Clicks a button without waiting for what the click starts.
void Click(HWND button);
// Brings top-level `window` to the front and presses and releases a key on
// the keyboard; false when the window cannot be brought to the front.
bool PressKey(HWND window, WORD virtualKey);

}  // namespace updater::tests::win32
