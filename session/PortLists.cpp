/*
 * Reads names from input and output ports through one template and finds a name in such a list. A
 * name's position is its port's index, so no entry may be skipped.
 */
#include "session/PortLists.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace updater::session {
namespace {

template <typename Port>
std::vector<std::string> NamesOf(Port& port) {
    std::vector<std::string> names;
    // A count of zero or less gives an empty list.
    const int count = std::min(port.GetDeviceCount(), maxListedPorts);
    for (int i = 0; i < count; ++i) {
        std::array<char, midi::kPortNameSize> name{};
        port.GetDeviceName(i, midi::PortNameDestination(name));
        // The bound keeps the read inside the array even when a name fills it without a
        // terminator.
        names.emplace_back(name.data(), strnlen(name.data(), name.size()));
    }
    return names;
}

}  // namespace

std::vector<std::string> PortNames(midi::MidiInPort& port) {
    return NamesOf(port);
}

std::vector<std::string> PortNames(midi::MidiOutPort& port) {
    return NamesOf(port);
}

int FindPortNamed(const std::vector<std::string>& names, const std::string& name) {
    // Searching from the back, "A" in {"A", "B", "A"} gives 2.
    for (int i = static_cast<int>(names.size()) - 1; i >= 0; --i) {
        if (names[static_cast<std::size_t>(i)] == name) {
            return i;
        }
    }
    return -1;
}

}  // namespace updater::session
