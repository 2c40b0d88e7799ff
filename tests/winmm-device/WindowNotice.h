// What Windows does when a device node comes or goes: every top-level
// window gets WM_DEVICECHANGE with DBT_DEVNODES_CHANGED.
#pragma once

namespace kivu_test_device {

void PostDeviceChangeToWindows();

}  // namespace kivu_test_device
