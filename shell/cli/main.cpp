// The command line: updates without a window, of one device or of all. See UsageText for the
// options, the trace format and the exit statuses.
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "midi/system/SystemMidi.h"
#include "shell/InstanceTitle.h"
#include "shell/cli/BrokenOutput.h"
#include "shell/cli/CliOptions.h"
#include "shell/cli/CommandLineRun.h"
#include "shell/cli/InterruptRequests.h"
#include "shell/cli/ProgramArguments.h"
#include "shell/cli/SysExTrace.h"
#include "shell/cli/TerminalOutput.h"
#include "shell/cli/TracingMidiBackend.h"
#include "shell/demo/DemoDevice.h"
#include "shell/slots/SystemDeviceLocks.h"
#include "shell/slots/SystemSlotClaimer.h"
#include "support/OutputFile.h"
#include "support/SameOpenFile.h"

namespace {

using updater::shell::cli::ExitStatus;
using updater::shell::cli::ToInt;

// Opened before anything runs, so that a path that cannot be written stops
// the program at once; null with a message when it cannot be opened.
std::FILE* OpenOrReport(const std::string& path, const char* what) {
    std::string error;
    std::FILE* file = updater::support::OpenOutputFile(path, error);
    if (file == nullptr) {
        std::cerr << "kivu-updater-cli: cannot write the " << what << " to "
                  << updater::shell::cli::Printable(path) << ": " << error << '\n';
    }
    return file;
}

// Names the program's client after the instance; false, having said so, when
// the system's MIDI service is missing.
bool PrepareSystemMidi(updater::midi::SystemMidi& system, int instance) {
    if (system.Prepare(updater::shell::InstanceTitle(instance))) {
        return true;
    }
    std::cerr << "kivu-updater-cli: " << system.MissingServiceText() << '\n';
    return false;
}

// The MIDI and timer services the run works on: the system's, or
// the emulated device's bus.
struct Backend {
    updater::midi::MidiBackend& midi;
    updater::midi::TimerPlatform& timers;
    // Once the instance is known, before the ports are scanned; false when
    // the MIDI service is missing (it has said so).
    std::function<bool(int instanceNumber)> prepare;
};

// The list, one update on the lowest free instance slot, or with --all every
// device in the slot of its name.
ExitStatus ListOrUpdate(const updater::shell::cli::CliOptions& options, const Backend& backend,
                        updater::midi::MidiBackend& midi,
                        updater::shell::cli::InterruptRequests& interrupts) {
    if (options.list) {
        if (!backend.prepare(1)) {
            return ExitStatus::cannotStart;
        }
        updater::shell::cli::ListPorts(midi, std::cout);
        return ExitStatus::completed;
    }
    const auto slotClaimer = updater::shell::MakeSystemSlotClaimer();
    int instance = 1;
    if (!options.all) {
        instance = updater::shell::ClaimLowestSlot(*slotClaimer);
        if (instance == 0) {
            std::cerr << updater::shell::TooManyInstancesText() << '\n';
            return ExitStatus::noFreeSlot;
        }
    }
    if (!backend.prepare(instance)) {
        return ExitStatus::cannotStart;
    }

    updater::shell::cli::CommandLineSetup setup{
        midi,       backend.timers, instance,
        options.in, options.out,    std::cout,
        std::cerr,  !options.json && updater::shell::cli::StandardOutputIsTerminal()};
    setup.restartTimeout = options.restartTimeout;
    setup.all = options.all;
    setup.check = options.check;
    setup.json = options.json;
    setup.claimSlot = [&slotClaimer](int slot) {
        return slotClaimer->TryClaim(updater::shell::InstanceTitle(slot));
    };
    const auto deviceLocks =
        options.emulate ? nullptr : updater::shell::MakeSystemDeviceLocks();
    setup.deviceLocks = deviceLocks.get();
    updater::shell::cli::CommandLineRun run(setup);
    interrupts.Watch([&run] { run.Interrupt(); });
    const ExitStatus status = run.Run();
    interrupts.StopWatching();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts (see InterruptRequests).
    updater::shell::cli::KeepRunningWhenOutputBreaks();
    updater::shell::cli::InterruptRequests interrupts;

    const updater::shell::cli::ParsedArguments parsed =
        updater::shell::cli::ParseArguments(updater::shell::cli::ProgramArguments(argc, argv));
    if (!parsed.error.empty()) {
        std::cerr << "kivu-updater-cli: " << parsed.error << " (see --help)\n";
        return ToInt(ExitStatus::usage);
    }
    const updater::shell::cli::CliOptions& options = parsed.options;
    if (options.help) {
        std::cout << updater::shell::cli::UsageText();
        return ToInt(ExitStatus::completed);
    }

    // One of the two backends, made only when chosen.
    std::unique_ptr<updater::shell::DemoDevice> demo;
    std::unique_ptr<updater::midi::SystemMidi> system;
    std::unique_ptr<Backend> backend;
    if (options.emulate) {
        demo = std::make_unique<updater::shell::DemoDevice>(options.emulation);
        // One device under the name this instance looks for; several under
        // the names of the first instances.
        const int count = options.emulatedDevices;
        backend.reset(new Backend{demo->Bus(), demo->Bus(), [&demo, count](int instance) {
                                      if (count == 1) {
                                          demo->Attach(instance);
                                      }
                                      for (int n = 1; count > 1 && n <= count; ++n) {
                                          demo->Attach(n);
                                      }
                                      return true;
                                  }});
    } else {
        // The console has no window to hear of device changes: the backend
        // keeps one of its own where it needs one.
        system = updater::midi::MakeSystemMidi(
            {.clientName = updater::shell::InstanceTitle(1), .deviceChangeWindow = true});
        backend.reset(new Backend{system->Midi(), system->Timers(), [&system](int instance) {
                                      return PrepareSystemMidi(*system, instance);
                                  }});
    }
    updater::midi::MidiBackend* midi = &backend->midi;

    std::FILE* traceFile = nullptr;
    if (!options.tracePath.empty()) {
        traceFile = OpenOrReport(options.tracePath, "trace");
        if (traceFile == nullptr) {
            return ToInt(ExitStatus::usage);
        }
    }
    // One flash file per emulated device: FILE, or FILE.1, FILE.2, ...
    std::vector<std::string> flashPaths;
    std::vector<std::FILE*> flashOut;
    const auto closeAll = [&traceFile, &flashOut] {
        for (std::FILE* file : flashOut) {
            if (file != nullptr) {
                std::fclose(file);
            }
        }
        if (traceFile != nullptr) {
            std::fclose(traceFile);
        }
    };
    if (!options.flashOutPath.empty()) {
        for (int n = 1; n <= options.emulatedDevices; ++n) {
            flashPaths.push_back(options.emulatedDevices == 1
                                     ? options.flashOutPath
                                     : options.flashOutPath + "." + std::to_string(n));
            flashOut.push_back(OpenOrReport(flashPaths.back(), "flash"));
            if (flashOut.back() == nullptr) {
                closeAll();
                return ToInt(ExitStatus::usage);
            }
        }
    }
    // Told by the open files, not by their names: a hard link or another
    // spelling of the path would have the flash written over the trace.
    for (std::FILE* file : flashOut) {
        if (updater::support::SameOpenFile(traceFile, file)) {
            std::cerr << "kivu-updater-cli: --trace and --flash-out name the same file (see "
                         "--help)\n";
            closeAll();
            return ToInt(ExitStatus::usage);
        }
    }
    std::unique_ptr<updater::shell::cli::SysExTrace> trace;
    std::unique_ptr<updater::shell::cli::TracingMidiBackend> tracing;
    if (traceFile != nullptr) {
        trace = std::make_unique<updater::shell::cli::SysExTrace>(traceFile);
        tracing =
            std::make_unique<updater::shell::cli::TracingMidiBackend>(*midi, *trace, options.all);
        midi = tracing.get();
    }

    ExitStatus status = ListOrUpdate(options, *backend, *midi, interrupts);

    for (std::size_t i = 0; i < flashOut.size() && demo; ++i) {
        std::string error;
        if (!updater::support::WriteAndClose(flashOut[i], demo->FlashContents(i), error)) {
            std::cerr << "kivu-updater-cli: cannot write the flash to "
                      << updater::shell::cli::Printable(flashPaths[i]) << ": " << error << '\n';
            if (status == ExitStatus::completed) {
                status = ExitStatus::outputFileFailed;
            }
        }
    }
    // The run has ended: its ports, and with them the trace's sources, are closed.
    if (trace) {
        std::string error;
        if (!trace->Close(error)) {
            std::cerr << "kivu-updater-cli: cannot write the trace to "
                      << updater::shell::cli::Printable(options.tracePath) << ": " << error
                      << '\n';
            if (status == ExitStatus::completed) {
                status = ExitStatus::outputFileFailed;
            }
        }
    }
    // Output that could not be written changed nothing of the run; it is
    // noted where it still can be.
    if (!std::cout.flush()) {
        std::cerr << "kivu-updater-cli: the standard output could not be written to the end; "
                     "the run went on and ended as its status says\n";
    }
    return ToInt(status);
}
