// The names of the system's MIDI ports as a session's ports see them, in
// index order.
#pragma once

#include <string>
#include <vector>

#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"

namespace updater::session {

// More than any system offers; a platform that reports more is not believed.
inline constexpr int maxListedPorts = 256;

std::vector<std::string> PortNames(midi::MidiInPort& port);
std::vector<std::string> PortNames(midi::MidiOutPort& port);

// The position of the last entry of `names` equal to `name`; -1 when none.
int FindPortNamed(const std::vector<std::string>& names, const std::string& name);

}  // namespace updater::session
