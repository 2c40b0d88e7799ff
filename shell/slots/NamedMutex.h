// A named mutex that only this holder has made: the way both the instance
// slots and the device locks are held on Windows. Whether the name existed is
// what counts, never a wait; the system drops the name with its last handle.
#pragma once

#include <windows.h>

#include <string>

namespace updater::shell {

// The new mutex's handle; null when the name exists already (in this process
// too) or is held by an object of another kind.
HANDLE TryCreateNamedMutex(const std::wstring& name);

}  // namespace updater::shell
