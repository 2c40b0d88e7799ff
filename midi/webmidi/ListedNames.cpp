/*
 * Numbers repeated port names in one pass, in the order given.
 */
#include "midi/webmidi/ListedNames.h"

#include <map>

#include "midi/MidiDeviceName.h"

namespace updater::midi::webmidi {

std::vector<std::string> ListedNames(const std::vector<std::string>& names) {
    std::map<std::string, int> seen;
    std::vector<std::string> listed;
    listed.reserve(names.size());
    for (const std::string& name : names) {
        const int n = ++seen[name];
        const std::string suffix = n > 1 ? " (" + std::to_string(n) + ")" : "";
        // A third "Synth" gets the suffix " (3)", so the name itself may take four less than
        // kLongestPortName.
        std::string shown(Utf8Prefix(name, kLongestPortName - suffix.size()));
        shown += suffix;
        listed.push_back(std::move(shown));
    }
    return listed;
}

}  // namespace updater::midi::webmidi
