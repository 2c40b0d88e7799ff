#include "shell/PortScan.h"

#include <algorithm>

namespace updater::shell {

std::array<std::string, 3> ExpectedPortNames(int instanceNumber) {
    std::array<std::string, 3> expected;
    for (std::size_t i = 0; i < knownPortNames.size(); ++i) {
        expected[i] = std::string(knownPortNames[i]);
        if (instanceNumber != 1) {
            expected[i] += " (" + std::to_string(instanceNumber) + ")";
        }
    }
    return expected;
}

int FindInstancePort(const std::vector<std::string>& names, int instanceNumber) {
    const auto expected = ExpectedPortNames(instanceNumber);
    int found = -1;
    // Every entry is examined, so the last match wins.
    for (std::size_t j = 0; j < names.size(); ++j) {
        if (std::find(expected.begin(), expected.end(), names[j]) != expected.end()) {
            found = static_cast<int>(j);
        }
    }
    return found;
}

}  // namespace updater::shell
