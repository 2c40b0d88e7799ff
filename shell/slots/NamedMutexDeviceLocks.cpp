#include "shell/slots/NamedMutexDeviceLocks.h"

#include <windows.h>

#include "shell/slots/DeviceLockName.h"
#include "shell/slots/NamedMutex.h"

namespace updater::shell {
namespace {

class HeldMutex final : public session::DeviceLock {
  public:
    explicit HeldMutex(HANDLE mutex) : mutex_(mutex) {}
    // The name goes with its last handle.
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
    // Refused also when this process holds it: a handle of its own is no lock.
    HANDLE mutex = TryCreateNamedMutex(std::wstring(name.begin(), name.end()));
    if (mutex == nullptr) {
        return nullptr;
    }
    return std::make_unique<HeldMutex>(mutex);
}

}  // namespace updater::shell
