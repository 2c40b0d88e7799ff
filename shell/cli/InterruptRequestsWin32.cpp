#include <windows.h>

#include <mutex>

#include "shell/cli/InterruptRequests.h"

namespace updater::shell::cli {

namespace {

// The console calls its handlers on a thread it starts for each event.
std::mutex handlerLock;
std::function<void()> onInterrupt;

BOOL WINAPI ConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;  // closing or logging off: the system's own handling
    }
    const std::lock_guard<std::mutex> lock(handlerLock);
    if (!onInterrupt) {
        return FALSE;  // nothing under way: end the program as usual
    }
    onInterrupt();
    return TRUE;
}

}  // namespace

InterruptRequests::InterruptRequests() { SetConsoleCtrlHandler(ConsoleControl, TRUE); }

InterruptRequests::~InterruptRequests() {
    StopWatching();
    SetConsoleCtrlHandler(ConsoleControl, FALSE);
}

void InterruptRequests::Watch(std::function<void()> interrupt) {
    const std::lock_guard<std::mutex> lock(handlerLock);
    onInterrupt = std::move(interrupt);
}

void InterruptRequests::StopWatching() {
    const std::lock_guard<std::mutex> lock(handlerLock);
    onInterrupt = nullptr;
}

}  // namespace updater::shell::cli
