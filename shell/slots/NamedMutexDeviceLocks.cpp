#include "shell/slots/NamedMutexDeviceLocks.h"

#include <windows.h>

#include "shell/slots/DeviceLockName.h"

namespace updater::shell {
namespace {

class HeldMutex final : public session::DeviceLock {
  public:
    explicit HeldMutex(HANDLE mutex) : mutex_(mutex) {}
    // The name goes with its last handle; owning the mutex would tie the
    // release to the thread that took it.
    ~HeldMutex() override { CloseHandle(mutex_); }
    HeldMutex(const HeldMutex&) = delete;
    HeldMutex& operator=(const HeldMutex&) = delete;

  private:
    HANDLE mutex_;
};

}  // namespace

std::unique_ptr<session::DeviceLock> NamedMutexDeviceLocks::TryLock(
    const std::string& outputName) {
    // The escaped name is ASCII and has no backslash.
    const std::string name = DeviceLockName(outputName);
    const std::wstring wide(name.begin(), name.end());
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.c_str());
    if (mutex == nullptr) {
        return nullptr;  // e.g. an object of another kind bears the name
    }
    // Also when this process holds it: a handle of its own is no lock.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return nullptr;
    }
    return std::make_unique<HeldMutex>(mutex);
}

}  // namespace updater::shell
