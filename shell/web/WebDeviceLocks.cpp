/*
 * Bridges device locks to Module.kivuDeviceLocks on the page: TryLock calls take, and destroying
 * the returned lock calls release with the same name.
 */
#include "shell/web/WebDeviceLocks.h"

#include <emscripten.h>

namespace updater::shell::web {
namespace {

// 1 when the page holds the lock of `name` and hands it to the module.
EM_JS(int, kivu_device_lock_take, (const char* name), {
    return Module.kivuDeviceLocks ? Module.kivuDeviceLocks.take(UTF8ToString(name)) : 0;
});

EM_JS(void, kivu_device_lock_release, (const char* name), {
    if (Module.kivuDeviceLocks) Module.kivuDeviceLocks.release(UTF8ToString(name));
});

class HeldWebLock final : public session::DeviceLock {
  public:
    explicit HeldWebLock(std::string name) : name_(std::move(name)) {}
    ~HeldWebLock() override { kivu_device_lock_release(name_.c_str()); }
    HeldWebLock(const HeldWebLock&) = delete;
    HeldWebLock& operator=(const HeldWebLock&) = delete;

  private:
    // Kept as a copy of its own, since the release needs the name long after TryLock has returned.
    std::string name_;
};

}  // namespace

std::unique_ptr<session::DeviceLock> WebDeviceLocks::TryLock(const std::string& outputName) {
    // Without kivuDeviceLocks on the module, take yields 0 and the lock is refused.
    if (kivu_device_lock_take(outputName.c_str()) != 1) {
        return nullptr;
    }
    return std::make_unique<HeldWebLock>(outputName);
}

}  // namespace updater::shell::web
