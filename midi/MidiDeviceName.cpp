#include "midi/MidiDeviceName.h"

#include <algorithm>
#include <cstring>

namespace updater::midi {

void CopyDeviceName(std::string_view source, PortNameDestination destination) {
    // A name carries no terminator of its own inside it.
    source = source.substr(0, source.find('\0'));
    const std::size_t length = std::min(source.size(), kPortNameSize - 1);
    std::fill(destination.begin(), destination.end(), '\0');
    std::memcpy(destination.data(), source.data(), length);
}

}  // namespace updater::midi
