#include "shell/slots/NamedMutex.h"

namespace updater::shell {

HANDLE TryCreateNamedMutex(const std::wstring& name) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        return nullptr;  // e.g. an object of another kind bears the name
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return nullptr;
    }
    return mutex;
}

}  // namespace updater::shell
