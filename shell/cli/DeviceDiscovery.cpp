/*
 * Builds the device list by looking up each expected name once among the outputs and once among
 * the inputs.
 */
#include "shell/cli/DeviceDiscovery.h"

#include "session/PortLists.h"
#include "shell/InstanceTitle.h"
#include "shell/PortScan.h"

namespace updater::shell::cli {

std::vector<FoundDevice> FindDevices(const std::vector<std::string>& inNames,
                                     const std::vector<std::string>& outNames) {
    std::vector<FoundDevice> found;
    for (int n = 1; n <= maxInstanceCount; ++n) {
        for (const std::string& expected : ExpectedPortNames(n)) {
            const int out = session::FindPortNamed(outNames, expected);
            const int in = session::FindPortNamed(inNames, expected);
            // Index 0 is a valid port; a negative index means that the name is not in that list.
            if (out >= 0 && in >= 0) {
                found.push_back({n, expected, in, out});
            }
        }
    }
    return found;
}

}  // namespace updater::shell::cli
