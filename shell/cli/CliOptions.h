// The command line's arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/demo/DemoDevice.h"
#include "support/PrintableText.h"

namespace updater::shell::cli {

// A port chosen on the command line: by its position in the list, or by its
// exact name.
struct PortChoice {
    std::optional<int> index;
    std::string name;
};

struct CliOptions {
    bool help = false;
    bool list = false;
    bool emulate = false;
    int emulatedDevices = 1;  // --emulate N: that many devices on the bus, 1 to 20
    bool all = false;         // every device of the series at once
    bool check = false;       // what an update would do, nothing written
    bool json = false;        // JSON events on standard output
    std::optional<PortChoice> in;
    std::optional<PortChoice> out;
    std::string tracePath;  // empty: no trace
    // The emulated device, and where its flash goes at the end (only with
    // --emulate).
    DemoSettings emulation;
    std::string flashOutPath;  // empty: not written
    // How long a restarted device may take to come back.
    std::chrono::seconds restartTimeout{120};
};

inline constexpr std::uint32_t maxRestartTimeoutSeconds = 86'400;
inline constexpr std::uint32_t maxEmulatedDevices = 20;

struct ParsedArguments {
    CliOptions options;
    std::string error;  // not empty: the arguments were not usable
};

ParsedArguments ParseArguments(const std::vector<std::string>& arguments);

using support::Printable;

// The --help text.
const char* UsageText();

// The entry of `names` that `choice` picks: the index when given and in
// range, else the last entry with exactly that name; -1 when none.
int ResolvePortChoice(const PortChoice& choice, const std::vector<std::string>& names);

}  // namespace updater::shell::cli
