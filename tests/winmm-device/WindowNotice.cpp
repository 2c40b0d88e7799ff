/*
 * Posts the notice to each window EnumWindows finds, without waiting for it to be handled;
 * returning TRUE keeps the enumeration going.
 */
#include "tests/winmm-device/WindowNotice.h"

#include <windows.h>
#include <dbt.h>

namespace kivu_test_device {

namespace {

BOOL CALLBACK PostTo(HWND window, LPARAM) {
    PostMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    return TRUE;
}

}  // namespace

void PostDeviceChangeToWindows() {
    EnumWindows(&PostTo, 0);
}

}  // namespace kivu_test_device
