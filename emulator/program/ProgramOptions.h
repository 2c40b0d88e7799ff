// The device emulator's command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/options/DeviceOptions.h"
#include "emulator/program/RawMidiLink.h"

namespace updater::emulator {

enum class Transport { rawMidi, alsa };

inline constexpr const char* defaultClientName = "KIVU RX Tandem Series";
// A sequencer name holds 63 bytes; the port adds " MIDI 1" to it.
inline constexpr std::size_t maxClientNameLength = 56;
inline constexpr std::uint32_t maxReappearMilliseconds = 600'000;

struct ProgramOptions {
    bool help = false;
    Transport transport = Transport::rawMidi;
    std::string devicePath;                      // --rawmidi
    std::string clientName = defaultClientName;  // --alsa
    RawMidiHooks hooks;
    DeviceOptions device;
};

struct ParsedProgramArguments {
    ProgramOptions options;
    std::string error;  // not empty: the arguments were not usable
};

ParsedProgramArguments ParseProgramArguments(const std::vector<std::string>& arguments);

// The --help text.
const char* ProgramUsageText();

// How the program ends, as its exit status.
enum class ProgramExit : int {
    stopped = 0,         // ended by a signal, or --help
    usage = 2,           // bad arguments, or a --flash-out file that cannot be opened
    noDevice = 3,        // the device could not be opened, or did not come back
    flashOutFailed = 7,  // stopped, but the --flash-out file could not be written
};

}  // namespace updater::emulator
