/*
 * Runs a hidden window on a thread of its own so that WM_DEVICECHANGE reaches the platform. The
 * constructor starts the thread and waits until Run has tried to create the window, so `window` is
 * settled before the constructor returns. Procedure then runs on that thread and finds its object
 * through the window's user data. The destructor posts WM_CLOSE, which leads through WM_DESTROY to
 * WM_QUIT; that ends the message loop and lets the join return.
 */
#include "midi/winmm/DeviceChangeWindow.h"

namespace updater::midi::winmm {

namespace {

constexpr const wchar_t* kClassName = L"KivuUpdaterDeviceChange";

}  // namespace

DeviceChangeWindow::DeviceChangeWindow(WinmmMidiPlatform& platform) : platform(platform) {
    const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ready == nullptr) return;
    thread = std::thread([this, ready] { Run(ready); });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
}

DeviceChangeWindow::~DeviceChangeWindow() {
    // Posted rather than destroyed here: DestroyWindow works only on the thread that created the
    // window.
    if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
    if (thread.joinable()) thread.join();
}

void DeviceChangeWindow::Run(HANDLE ready) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &DeviceChangeWindow::Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);  // fails harmlessly when already registered
    // Top-level (no parent), never shown.
    window = CreateWindowExW(0, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             windowClass.hInstance, this);
    // Set even when the creation failed, or the constructor would wait forever.
    SetEvent(ready);
    if (window == nullptr) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

LRESULT CALLBACK DeviceChangeWindow::Procedure(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Still null for messages sent before WM_NCCREATE, such as WM_GETMINMAXINFO.
    auto* self = reinterpret_cast<DeviceChangeWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_DEVICECHANGE:
            // Whatever its parameters: the program rescans either way.
            if (self != nullptr) self->platform.NotifyDeviceChange();
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace updater::midi::winmm
