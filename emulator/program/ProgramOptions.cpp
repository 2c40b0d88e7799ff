/*
 * Turns the command line into ProgramOptions and supplies the help text. ParseProgramArguments
 * walks the arguments once, passing device options to a DeviceOptionReader and handling the
 * transport, client name and hook options itself. Rules that involve several options are checked
 * only after the walk, so the order of options on the command line does not matter to them. The
 * first problem found ends parsing with its message in `error`, and the options may then be only
 * partly filled in.
 */
#include "emulator/program/ProgramOptions.h"

#include <algorithm>

#include "support/DecimalNumber.h"
#include "support/PrintableText.h"

namespace updater::emulator {
namespace {

// The options that make sense only with --rawmidi. The timeout counts as one of them although it
// is no command, so that --alsa refuses it as well.
bool IsHook(const std::string& argument) {
    return argument == "--restart-command" || argument == "--detach-command" ||
           argument == "--attach-command" || argument == "--reappear-timeout";
}

// Length is counted in bytes, so a UTF-8 character may use up several. The cast keeps bytes from
// 0x80 up out of the control range where char is signed: 0xC3 would otherwise be negative and so
// below 0x20.
bool IsPlainName(const std::string& text, std::size_t maxLength) {
    return !text.empty() && text.size() <= maxLength &&
           std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace

// The limits, defaults and exit statuses in this text are typed in by hand. A change to
// maxReappearMilliseconds, maxFaultCount, RawMidiHooks::reappearTimeout, defaultClientName or
// ProgramExit has to be repeated here.
const char* ProgramUsageText() {
    return R"(Usage: kivu-device-emulator --rawmidi DEVICE [options]
       kivu-device-emulator --alsa [--name NAME] [options]

Runs an emulated KIVU RX Tandem Series device: it answers the updater's
messages as the device does, and its flash takes the update. It runs until
it is stopped (Ctrl-C, SIGTERM).

Where the device is:
  --rawmidi DEVICE
                  serve a raw MIDI device file, e.g. the /dev/snd/midiC1D0 of
                  a USB-MIDI gadget, whose firmware this then is (a terminal
                  is served in raw mode too)
  --alsa          publish the device on the ALSA sequencer as a client with
                  one port, as a plugged-in device appears; its ports vanish
                  and come back when it restarts
  --name NAME     the sequencer client's name (with --alsa; default
                  "KIVU RX Tandem Series")

With --rawmidi, commands run through /bin/sh -c:
  --restart-command CMD
                  run when the device restarts into update mode (e.g. unbind
                  the gadget from its controller and bind it again); DEVICE is
                  then opened again
  --detach-command CMD
                  run when an injected detach fault takes the device away
  --attach-command CMD
                  run when it comes back; DEVICE is then opened again
  --reappear-timeout MS
                  how long DEVICE may take to be there again after a restart
                  or detach, 1 to 600000 ms (default 20000); after that the
                  program ends with status 3. A DEVICE that fails on its own
                  (unplugged from outside) is waited for without limit.

The device itself:
  --normal-mode   it starts in normal mode: it answers the start of the
                  update by asking to be restarted, is away for a moment and
                  comes back in update mode (the default)
  --update-mode   it starts in update mode and takes the update at once
  --flash-us-per-byte N
                  how long its flash is busy per written byte, 0 to 1000 us
                  (default 1: a 4,096-byte block takes about 4 ms)
  --faults LIST   faults to inject, comma-separated KIND#N:ACTION items (at
                  most 64), as kivu-updater-cli --emulate takes them; see its
                  --help
  --flash-out FILE
                  at the end, however the program ends, write the device's
                  whole flash (2 MiB) to FILE; it is created or emptied at
                  the start
  --help          show this text

  Its flash starts with an older firmware of its own, a pattern that holds
  no 0xFF byte: in a --flash-out file, 0xFF bytes were erased.

Exit status:
  0  stopped by a signal
  2  bad arguments, or a --flash-out file that cannot be opened for writing
  3  DEVICE or the sequencer could not be opened, or the device could not
     come back after a restart or detach
  7  stopped, but the --flash-out file could not be written
)";
}

ParsedProgramArguments ParseProgramArguments(const std::vector<std::string>& arguments) {
    ParsedProgramArguments parsed;
    ProgramOptions& options = parsed.options;
    DeviceOptionReader device;
    bool rawMidi = false;
    bool alsa = false;
    // This function's own options in the order they came, used to refuse repeats and later to name
    // the offending option. Device options and --help are not recorded.
    std::vector<std::string> given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Checks arguments in option position; a value taken further down is skipped by the loop
        // and gets its own length check there.
        if (argument.size() > maxOptionValueLength) {
            parsed.error = "argument too long";
            return parsed;
        }
        if (DeviceOptionReader::IsDeviceOption(argument)) {
            parsed.error = device.Read(arguments, i);
            if (!parsed.error.empty()) return parsed;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            // The walk goes on after --help, so an unknown argument behind it is still an error.
            options.help = true;
            continue;
        }
        const bool known = argument == "--rawmidi" || argument == "--alsa" ||
                           argument == "--name" || IsHook(argument);
        if (!known) {
            parsed.error = "unknown argument: " + support::Printable(argument);
            return parsed;
        }
        if (std::find(given.begin(), given.end(), argument) != given.end()) {
            parsed.error = argument + " given twice";
            return parsed;
        }
        given.push_back(argument);
        if (argument == "--alsa") {
            alsa = true;
            continue;
        }
        // The next argument is taken as the value whatever it looks like: "--rawmidi --alsa" makes
        // "--alsa" the device path and does not choose ALSA.
        if (i + 1 >= arguments.size() || arguments[i + 1].empty() ||
            arguments[i + 1].size() > maxOptionValueLength) {
            parsed.error = argument + " needs a value";
            return parsed;
        }
        const std::string& value = arguments[++i];
        if (argument == "--rawmidi") {
            rawMidi = true;
            options.devicePath = value;
        } else if (argument == "--name") {
            if (!IsPlainName(value, maxClientNameLength)) {
                parsed.error = "--name must be 1 to " + std::to_string(maxClientNameLength) +
                               " characters, none of them control characters";
                return parsed;
            }
            options.clientName = value;
        } else if (argument == "--restart-command") {
            options.hooks.restartCommand = value;
        } else if (argument == "--detach-command") {
            options.hooks.detachCommand = value;
        } else if (argument == "--attach-command") {
            options.hooks.attachCommand = value;
        } else {
            // Only --reappear-timeout can get here, because `known` let nothing else through. A
            // new option with a value needs its own branch above, or its value would be read as
            // milliseconds. Zero is within ParseDecimal's upper limit, so it is refused
            // separately.
            const auto ms = support::ParseDecimal(value, maxReappearMilliseconds);
            if (!ms || *ms == 0) {
                parsed.error = "--reappear-timeout must be from 1 to " +
                               std::to_string(maxReappearMilliseconds) + " ms";
                return parsed;
            }
            options.hooks.reappearTimeout = std::chrono::milliseconds(*ms);
        }
    }
    // Help needs no transport, so this return comes before the checks below; "--help" alone is
    // valid, with transport and device left at their defaults.
    if (options.help) {
        return parsed;
    }
    options.device = device.Options();
    options.transport = alsa ? Transport::alsa : Transport::rawMidi;
    // Finds the earliest match in command line order: with "--alsa --attach-command a
    // --restart-command b" the error names --attach-command.
    const auto firstGiven = [&](auto predicate) {
        return std::find_if(given.begin(), given.end(), predicate);
    };
    // Equal means both or neither. Both true gives the "exclude each other" message, both false
    // the request to give one of them. Past this branch exactly one transport is chosen.
    if (rawMidi == alsa) {
        parsed.error =
            rawMidi ? "--rawmidi and --alsa exclude each other" : "give --rawmidi DEVICE or --alsa";
    } else if (const auto hook = firstGiven(IsHook); alsa && hook != given.end()) {
        parsed.error = *hook + " needs --rawmidi";
    } else if (rawMidi &&
               firstGiven([](const std::string& a) { return a == "--name"; }) != given.end()) {
        parsed.error = "--name needs --alsa";
    } else {
        // The device options' own check comes last, so a wrong choice of transport is reported
        // before anything it finds.
        parsed.error = device.Check();
    }
    return parsed;
}

}  // namespace updater::emulator
