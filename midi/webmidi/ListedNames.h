// Web MIDI ports as the port lists show them. Browsers give a second device
// of the same product the same name, and the scan tells instances apart by
// the suffix " (n)": the n-th port of one name in the browser's order gets it.
#pragma once

#include <string>
#include <vector>

namespace updater::midi::webmidi {

// `names` in the browser's order, each cut between UTF-8 characters so that
// it keeps its suffix within the lists' longest name.
std::vector<std::string> ListedNames(const std::vector<std::string>& names);

}  // namespace updater::midi::webmidi
