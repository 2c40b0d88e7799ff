#include "midi/MidiDeviceName.h"

#include <algorithm>
#include <cstring>

namespace updater::midi {

void CopyDeviceName(const PlatformDeviceName& source, PortNameDestination destination) {
    const std::size_t length = ::strnlen(source.data(), kPlatformNameSize - 1);
    std::fill(destination.begin(), destination.end(), '\0');
    std::memcpy(destination.data(), source.data(), length);
}

}  // namespace updater::midi
