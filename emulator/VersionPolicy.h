// Which firmware versions the device accepts in CheckVersion.
#pragma once

#include <cstdint>

namespace updater::emulator {

enum class VersionPolicy {
    acceptAll,
    refuseAll,
    acceptNewer,     // only versions above the installed one
    acceptNotOlder,  // the installed version or above
};

bool AcceptsVersion(VersionPolicy policy, std::uint32_t offered, std::uint32_t installed);

}  // namespace updater::emulator
