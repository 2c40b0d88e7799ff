/*
 * Turns the argument list into a CliOptions or an error text, and later matches a port choice
 * against the real port names. ParseArguments walks the arguments from left to right and stops at
 * the first one it cannot use. Rules that tie options to each other wait until the walk is over,
 * so the order on the command line does not matter for them. A port stays a bare PortChoice during
 * parsing, which sees no port list; ResolvePortChoice settles it once the names are there.
 */
#include "shell/cli/CliOptions.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>

#include "session/PortLists.h"
#include "shell/demo/DemoOptions.h"
#include "support/DecimalNumber.h"

namespace updater::shell::cli {
namespace {

// Longer than any port name or path this program deals with.
constexpr std::size_t maxArgumentLength = 4096;

// The whole value must be a number from 0 up that fits an int to count as a position; anything
// else becomes a name. "2" gives index 2, while "2x" has characters left over, "-1" is negative
// and "99999999999" overflows, so those three are names. Nothing is refused here: a choice that
// matches no port shows up as -1 from ResolvePortChoice.
PortChoice ParsePortChoice(const std::string& value) {
    int index = 0;
    const char* end = value.data() + value.size();
    const auto [rest, error] = std::from_chars(value.data(), end, index);
    if (!value.empty() && error == std::errc() && rest == end && index >= 0) {
        return {index, {}};
    }
    return {std::nullopt, value};
}

// The command line's own options that take the next argument as their value;
// the emulated device's say so themselves.
bool TakesValue(const std::string& argument) {
    // Each name spelled out here needs its own branch in ParseArguments. The last branch there has
    // no test and takes whatever is left as --link-rate, so a name added only here would be read
    // as a cable speed.
    return argument == "--in" || argument == "--out" || argument == "--trace" ||
           argument == "--link-rate" || argument == "--restart-timeout" ||
           DemoOptionReader::TakesValue(argument);
}

// An option's name, known or not, is never another option's value: "--in
// --emulate" lacks the port, it does not name one "--emulate".
bool IsOptionName(const std::string& argument) {
    // A single dash is not enough: a port called "-A" still passes as a value. A misspelt option
    // such as "--emulat" counts as a name, because only the two dashes are looked at.
    return argument.rfind("--", 0) == 0 || argument == "-h";
}

}  // namespace

// The limits, defaults and exit numbers in this text are typed by hand. A change to
// maxRestartTimeoutSeconds, maxEmulatedDevices or a default in CliOptions has to be repeated here.
// Inside the raw string, a closing parenthesis directly followed by a double quote would end the
// text.
const char* UsageText() {
    return R"(Usage: kivu-updater-cli [options]

Updates the firmware of the device whose MIDI ports this copy finds (or
those given), as the Updater window does, and shows the progress here.
It works on the system's MIDI ports; with --emulate, on an emulated device
on an in-process MIDI bus.

Options:
  --list          list the MIDI ports and end
  --in PORT       the MIDI IN port: its number in the list, or its exact name
  --out PORT      the MIDI OUT port: its number in the list, or its exact name
  --all           update every connected device of the series at once (up
                  to 20), each in the instance slot of its port name
  --check         ask each device what an update would do, write nothing:
                  its model, boot tag, the package's version and whether
                  it would take it
  --json          one JSON object per event on standard output (see the
                  README for the fields); the text for people goes to
                  standard error
  --emulate [N]   update an emulated device (N: that many devices, 1 to
                  20, named as the first N instances look for them)
                  instead of a real one
  --trace FILE    write every SysEx message of the two ports to FILE
  --restart-timeout SECONDS
                  how long to wait for a device that restarts to come back,
                  1 to 86400 (default 120)
  --help          show this text

The emulated device (each of these only with --emulate):
  --normal-mode   it starts in normal mode: it answers the start of the
                  update by asking to be restarted, is away for a moment and
                  comes back in update mode (the default)
  --update-mode   it starts in update mode and takes the update at once
  --link-rate BYTES_PER_S
                  the cable's speed, 0 to 10000000; 0 means no link delay at
                  all (default 75000, with 1 ms latency)
  --flash-us-per-byte N
                  how long its flash is busy per written byte, 0 to 1000 us
                  (default 1: a 4,096-byte block takes about 4 ms)
  --faults LIST   faults to inject, comma-separated KIND#N:ACTION items (at
                  most 64)
  --flash-out FILE
                  at the end, however the program ends (completed, error,
                  interrupted), write the device's whole flash (2 MiB) to
                  FILE (with several devices, FILE.1, FILE.2, ...); it is
                  created or emptied at the start

  Its flash starts with an older firmware of its own, a pattern that holds
  no 0xFF byte: in a --flash-out file, 0xFF bytes were erased.

  KIND is the host message the fault hits: identity (IdentityRequest),
  open (OpenSession), query (QueryDeviceInfo), version (CheckVersion),
  start (StartUpdate), erase (EraseRange), write (WriteBlock) or finish
  (FinishUpdate). N (1 to 1000000) counts the messages of that kind that
  the device receives, from 1, resends included. ACTION is one of:
    drop            the message is lost: no reply
    delay=MS        the reply leaves MS ms late (0 to 600000)
    refuse=STATUS   answered with that status (1 to 127); nothing is
                    erased or written
    corrupt-data    write only: one byte of the block's packed data is
                    changed on arrival, so the device's CRC check fails and
                    it answers with its CRC error status
    detach=MS       its ports vanish when the message arrives and come back
                    MS ms later (0 to 600000) in the same mode; 0: never
  An item may name one of several emulated devices first, D:KIND#N:ACTION
  (D from 1); without it, every device gets the fault.
  For example: --faults erase#1:refuse=5,2:write#3:corrupt-data

Without --in or --out, the ports are chosen by name as the window chooses
them. A device that asks to be restarted is waited for; the update goes on
when it is back, on the ports of the names chosen at the start (a port
given by number is found again by its name). Ctrl-C stops like closing the
window.

Trace lines: milliseconds since the start (three decimals), ">" for host to
device or "<" for device to host, then the bytes in upper-case hex:
  1234.567 > F0 7E 00 06 01 F7
A message to the device that did not leave (failed, the device gone,
aborted, out of time) has ">!" instead of ">".

Exit status:
  0  the update completed
  1  the update ended with an error (its text is on standard error)
  2  bad arguments, a port given that is not there, or a --trace or
     --flash-out file that cannot be opened for writing
  3  the device's ports were not found, one failed to open, or the system's
     MIDI service is missing (standard error says how to get it)
  4  interrupted during the update
  5  interrupted while waiting for the device to restart
  6  every instance slot is taken
  7  the update completed, but the --flash-out or --trace file could not
     be written (any other ending keeps its own status; the failure is on
     standard error either way)
  8  the device did not come back within --restart-timeout after it
     restarted
  9  several devices (--all): some completed (with --check: would take the
     update) and some did not; the table says which
  10 --check: the device would refuse the update, or the package does not
     fit it
With --all, the status is the devices' own when they all end alike.
)";
}

// An error found during the walk leaves options filled only as far as the walk got, so the caller
// has to look at error before it uses options.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
    ParsedArguments parsed;
    CliOptions& options = parsed.options;
    // Gathers the device's own options during the walk; they are checked together and moved into
    // options after the last argument.
    DemoOptionReader device;
    std::vector<std::string> valuesGiven;
    // The options that shape the emulated device, as given.
    std::vector<std::string> emulationOptions;
    // The index is also moved inside the body, when an option uses up the argument after it.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.size() > maxArgumentLength) {
            parsed.error = "argument too long";
            return parsed;
        }
        // Stands ahead of both readers below, so it covers the device's options as well as the
        // parser's own. With "--trace --json" the walk ends here, instead of writing a trace to a
        // file called "--json" and leaving JSON off.
        if (TakesValue(argument) && i + 1 < arguments.size() && IsOptionName(arguments[i + 1])) {
            parsed.error = argument + " needs a value";
            return parsed;
        }
        if (DemoOptionReader::IsDeviceOption(argument)) {
            // Noted by name because --emulate may still follow; whether it is there is known only
            // after the last argument.
            emulationOptions.push_back(argument);
            parsed.error = device.Read(arguments, i);
            if (!parsed.error.empty()) {
                return parsed;
            }
            // Without this, a device option with a value would run on into the --link-rate branch,
            // and one without a value would be refused as unknown.
            continue;
        }
        // Needs --emulate as the device's options do, but its value is read by this parser, so it
        // is noted here and goes on into the value branch.
        if (argument == "--link-rate") {
            emulationOptions.push_back(argument);
        }
        if (TakesValue(argument)) {
            // The last of two would win without a word: a slip in a script
            // must not choose the port or the file.
            if (std::find(valuesGiven.begin(), valuesGiven.end(), argument) != valuesGiven.end()) {
                parsed.error = argument + " given twice";
                return parsed;
            }
            // Only options with a value are noted; a flag such as --json given twice just sets the
            // same bool again.
            valuesGiven.push_back(argument);
            // An empty value counts as missing, which keeps an empty tracePath free to mean that
            // no trace was asked for. The length is tested here because the value is skipped below
            // and never reaches the test at the top of the loop.
            if (i + 1 >= arguments.size() || arguments[i + 1].empty() ||
                arguments[i + 1].size() > maxArgumentLength) {
                parsed.error = argument + " needs a value";
                return parsed;
            }
            // The increment uses up the value; otherwise the next round would take the port name
            // after --in for an unknown argument.
            const std::string& value = arguments[++i];
            if (argument == "--in") {
                options.in = ParsePortChoice(value);
            } else if (argument == "--out") {
                options.out = ParsePortChoice(value);
            } else if (argument == "--trace") {
                options.tracePath = value;
            } else if (argument == "--restart-timeout") {
                // ParseDecimal is given only the upper limit, so 0 needs a test of its own: "90"
                // becomes 90 seconds, "0" ends in the error.
                const auto seconds = support::ParseDecimal(value, maxRestartTimeoutSeconds);
                if (!seconds || *seconds == 0) {
                    parsed.error = "--restart-timeout must be from 1 to " +
                                   std::to_string(maxRestartTimeoutSeconds) + " seconds";
                    return parsed;
                }
                options.restartTimeout = std::chrono::seconds(*seconds);
            } else {
                // --link-rate is the one name left at this point. Unlike the timeout it may be 0,
                // which stands for a cable without delay.
                const auto rate = support::ParseDecimal(value, maxLinkBytesPerSecond);
                if (!rate) {
                    parsed.error = "--link-rate must be from 0 to " +
                                   std::to_string(maxLinkBytesPerSecond) + " bytes/s";
                    return parsed;
                }
                options.emulation.linkBytesPerSecond = *rate;
            }
        } else if (argument == "--list") {
            options.list = true;
        } else if (argument == "--emulate") {
            // A leading digit is what marks the count. "--emulate 3 --json" takes the 3 and skips
            // it, "--emulate --json" keeps the default of one device, and in "--emulate abc" the
            // abc is left to the next round, which refuses it as unknown.
            options.emulate = true;
            // An optional count of devices follows.
            if (i + 1 < arguments.size() && !arguments[i + 1].empty() &&
                arguments[i + 1][0] >= '0' && arguments[i + 1][0] <= '9') {
                const auto count = support::ParseDecimal(arguments[i + 1], maxEmulatedDevices);
                if (!count || *count == 0) {
                    parsed.error = "--emulate takes 1 to " + std::to_string(maxEmulatedDevices) +
                                   " devices";
                    return parsed;
                }
                options.emulatedDevices = static_cast<int>(*count);
                ++i;
            }
        } else if (argument == "--all") {
            options.all = true;
        } else if (argument == "--check") {
            options.check = true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--help" || argument == "-h") {
            // Does not cut the walk short: "--help --bogus" still ends with an error.
            options.help = true;
        } else {
            // This text is whatever was typed, so it goes through Printable; the messages above
            // that quote the argument quote a known option name.
            parsed.error = "unknown argument: " + Printable(argument);
            return parsed;
        }
    }
    // Tested after the loop because it needs the whole command line: "--in 1 --all" and "--all
    // --in 1" end with the same error.
    if (options.all && (options.in || options.out)) {
        parsed.error = "--all finds every device's ports itself: it takes no --in or --out";
        return parsed;
    }
    if (options.list && (options.all || options.check || options.json)) {
        parsed.error = "--list takes no --all, --check or --json";
        return parsed;
    }
    // Names the first such option in the order given: "--update-mode --link-rate 0" without
    // --emulate complains about --update-mode.
    if (!options.emulate && !emulationOptions.empty()) {
        parsed.error = emulationOptions.front() + " needs --emulate";
        return parsed;
    }
    // No return follows an error here, so the emulation settings and the flash path are still
    // filled in; error alone tells the caller whether they may be used.
    parsed.error = device.Check();
    // Whether --trace and --flash-out are one file is told once both are
    // open (support/SameOpenFile.h): names cannot tell a hard link.
    options.flashOutPath = TakeDemoOptions(device, options.emulation);
    return parsed;
}

// A given index is never tried as a name. With three names, index 2 gives 2 and index 3 gives -1.
// Only the upper end is tested, because ParsePortChoice lets no negative index through.
int ResolvePortChoice(const PortChoice& choice, const std::vector<std::string>& names) {
    const int count = static_cast<int>(names.size());
    if (choice.index) {
        return *choice.index < count ? *choice.index : -1;
    }
    return session::FindPortNamed(names, choice.name);
}

}  // namespace updater::shell::cli
