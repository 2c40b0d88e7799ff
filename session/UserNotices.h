// What the command line and the page tell the user around the write (the
// window keeps its specified texts alone).
#pragma once

#include <string_view>

namespace updater::session {

// From the first erase until the run ends.
inline constexpr std::string_view doNotUnplugText =
    "Do not unplug the device or close this window until the update has completed.";
// Once the update has completed.
inline constexpr std::string_view safeToUnplugText =
    "The update has completed: it is safe to unplug the device.";

}  // namespace updater::session
