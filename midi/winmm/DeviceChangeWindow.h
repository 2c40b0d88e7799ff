// For a program without a window of its own (the command line): a hidden
// top-level window on a thread of its own that passes each WM_DEVICECHANGE
// to the platform. Windows sends device-change notices only to top-level
// windows, so a message-only window would never hear of them.
#pragma once

#include <windows.h>

#include <thread>

#include "midi/winmm/WinmmMidiPlatform.h"

namespace updater::midi::winmm {

class DeviceChangeWindow {
  public:
    explicit DeviceChangeWindow(WinmmMidiPlatform& platform);
    ~DeviceChangeWindow();  // closes the window and ends its thread
    DeviceChangeWindow(const DeviceChangeWindow&) = delete;
    DeviceChangeWindow& operator=(const DeviceChangeWindow&) = delete;

    // False when the window could not be made: no notices then.
    bool Listening() const { return window != nullptr; }

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Run(HANDLE ready);

    WinmmMidiPlatform& platform;
    HWND window = nullptr;  // written by the thread before `ready` is set
    std::thread thread;
};

}  // namespace updater::midi::winmm
