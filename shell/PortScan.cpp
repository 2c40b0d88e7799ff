/*
 * Finds an instance's port in a list of names by exact comparison and gives its position, or -1.
 * Both searches combine the known names with the instance number; the browser one runs the plain
 * search first and tries suffixed names only when that finds nothing.
 */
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
        // Which known name matched makes no difference: matches at positions 0 and 2 give 2.
        if (std::find(expected.begin(), expected.end(), names[j]) != expected.end()) {
            found = static_cast<int>(j);
        }
    }
    return found;
}

int FindBrowserInstancePort(const std::vector<std::string>& names, int instanceNumber) {
    const int exact = FindInstancePort(names, instanceNumber);
    if (exact >= 0) {
        return exact;
    }
    const std::string instance =
        instanceNumber == 1 ? std::string() : " (" + std::to_string(instanceNumber) + ")";
    int found = -1;
    for (std::size_t j = 0; j < names.size(); ++j) {
        for (const std::string_view known : knownPortNames) {
            for (const std::string_view suffix : browserPortSuffixes) {
                // The number follows the suffix: instance 2 matches "USB Audio Device MIDI 1 (2)".
                // Without a break, the last match wins here too.
                if (names[j] == std::string(known) + std::string(suffix) + instance) {
                    found = static_cast<int>(j);
                }
            }
        }
    }
    return found;
}

}  // namespace updater::shell
