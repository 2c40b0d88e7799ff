// Device locks as Web Locks, shared by every tab of the site. A Web Lock is
// only had asynchronously, so the page asks for the selected output's lock
// when Execute is clicked, before the module starts the run; TryLock then
// finds it held by this page, or refuses. Letting go hands it back.
#pragma once

#include "session/DeviceLocks.h"

namespace updater::shell::web {

class WebDeviceLocks final : public session::DeviceLocks {
  public:
    std::unique_ptr<session::DeviceLock> TryLock(const std::string& outputName) override;
};

}  // namespace updater::shell::web
