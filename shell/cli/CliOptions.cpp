#include "shell/cli/CliOptions.h"

#include <charconv>

namespace updater::shell::cli {
namespace {

// Longer than any port name or path this program deals with.
constexpr std::size_t maxArgumentLength = 4096;

PortChoice ParsePortChoice(const std::string& value) {
    int index = 0;
    const char* end = value.data() + value.size();
    const auto [rest, error] = std::from_chars(value.data(), end, index);
    if (!value.empty() && error == std::errc() && rest == end && index >= 0) {
        return {index, {}};
    }
    return {std::nullopt, value};
}

}  // namespace

std::string Printable(const std::string& text) {
    std::string shown = text;
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return shown;
}

const char* UsageText() {
    return R"(Usage: kivu-updater-cli [options]

Updates the firmware of the device whose MIDI ports this copy finds (or
those given), as the Updater window does, and shows the progress here.

Options:
  --list          list the MIDI ports and end
  --in PORT       the MIDI IN port: its number in the list, or its exact name
  --out PORT      the MIDI OUT port: its number in the list, or its exact name
  --emulate       update an emulated device instead of a real one
  --trace FILE    write every SysEx message of the two ports to FILE
  --help          show this text

Without --in or --out, the ports are chosen by name as the window chooses
them. A device that asks to be restarted is waited for; the update goes on
when it is back. Ctrl-C stops like closing the window.

Trace lines: milliseconds since the start (three decimals), ">" for host to
device or "<" for device to host, then the bytes in upper-case hex:
  1234.567 > F0 7E 00 06 01 F7

Exit status:
  0  the update completed
  1  the update ended with an error (its text is on standard error)
  2  bad arguments, or a port given that is not there
  3  the device's ports were not found, or one failed to open
  4  interrupted during the update
  5  interrupted while waiting for the device to restart
  6  every instance slot is taken
)";
}

ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
    ParsedArguments parsed;
    CliOptions& options = parsed.options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.size() > maxArgumentLength) {
            parsed.error = "argument too long";
            return parsed;
        }
        const bool takesValue = argument == "--in" || argument == "--out" || argument == "--trace";
        if (takesValue) {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty() ||
                arguments[i + 1].size() > maxArgumentLength) {
                parsed.error = argument + " needs a value";
                return parsed;
            }
            const std::string& value = arguments[++i];
            if (argument == "--in") {
                options.in = ParsePortChoice(value);
            } else if (argument == "--out") {
                options.out = ParsePortChoice(value);
            } else {
                options.tracePath = value;
            }
        } else if (argument == "--list") {
            options.list = true;
        } else if (argument == "--emulate") {
            options.emulate = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else {
            parsed.error = "unknown argument: " + Printable(argument);
            return parsed;
        }
    }
    return parsed;
}

int ResolvePortChoice(const PortChoice& choice, const std::vector<std::string>& names) {
    const int count = static_cast<int>(names.size());
    if (choice.index) {
        return *choice.index < count ? *choice.index : -1;
    }
    for (int i = count - 1; i >= 0; --i) {
        if (names[static_cast<std::size_t>(i)] == choice.name) {
            return i;
        }
    }
    return -1;
}

}  // namespace updater::shell::cli
