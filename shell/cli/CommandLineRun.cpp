#include "shell/cli/CommandLineRun.h"

#include <array>
#include <cstring>

#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "shell/cli/ConsoleView.h"
#include "shell/dialog/UpdaterDialogLogic.h"

namespace updater::shell::cli {
namespace {

const std::string waitingText = "Waiting for the device to restart...";

std::string NotBackText(std::chrono::milliseconds waited) {
    return "The device did not come back within " +
           std::to_string(std::chrono::ceil<std::chrono::seconds>(waited).count()) +
           " s of its restart: reconnect it and run kivu-updater-cli again.";
}

// A port again after the device's restart: the one of the name chosen at
// the start when the command line chose it, else the scan's choice; -1 when
// there is none yet.
int PortAgain(const ConsoleView& view, ControlId list, const std::optional<PortChoice>& choice,
              const std::string& chosenName) {
    if (!choice) {
        return view.ListSelection(list);
    }
    return ResolvePortChoice(PortChoice{std::nullopt, chosenName}, view.Entries(list));
}

// The port of a list to run on: the command line's choice when there is one,
// else what the port scan selected (-1: none). Nothing when a port was named
// that the list does not hold.
std::optional<int> ChoosePort(const ConsoleView& view, ControlId list,
                              const std::optional<PortChoice>& choice, const char* label,
                              std::ostream& err) {
    if (!choice) {
        return view.ListSelection(list);
    }
    const int index = ResolvePortChoice(*choice, view.Entries(list));
    if (index < 0) {
        err << "No " << label << " port "
            << (choice->index ? std::to_string(*choice->index)
                              : "\"" + Printable(choice->name) + "\"")
            << " (see --list)\n";
        return std::nullopt;
    }
    return index;
}

std::string Chosen(const ConsoleView& view, ControlId list, int index) {
    if (index < 0) {
        return "(not found)";
    }
    return "[" + std::to_string(index) + "] " +
           Printable(view.Entries(list)[static_cast<std::size_t>(index)]);
}

template <typename Port>
void ListDirection(Port& port, const char* label, std::ostream& out) {
    out << label << " ports:\n";
    const int count = std::min(port.GetDeviceCount(), 256);
    if (count <= 0) {
        out << "  (none)\n";
    }
    for (int i = 0; i < count; ++i) {
        std::array<char, midi::kPortNameSize> name{};
        port.GetDeviceName(i, midi::PortNameDestination(name));
        out << "  " << i << "  "
            << Printable(std::string(name.data(), strnlen(name.data(), name.size()))) << '\n';
    }
}

}  // namespace

CommandLineRun::CommandLineRun(CommandLineSetup setup) : setup_(std::move(setup)) {}

void CommandLineRun::Interrupt() {
    interruptRequested_ = true;
    loop_.Quit();
}

ExitStatus CommandLineRun::Run() {
    ConsoleView view(loop_, setup_.output, setup_.errors, setup_.terminal);
    // The names of the ports the run starts on, so that the same ones are
    // found again after the device's restart.
    std::string inName;
    std::string outName;
    UpdaterDialogLogic::Options options;
    options.instanceNumber = setup_.instanceNumber;
    options.timing = setup_.timing;
    options.findPackage = setup_.findPackage;
    options.restartPorts = [&]() -> std::optional<UpdaterDialogLogic::RestartPorts> {
        const int in = PortAgain(view, ControlId::midiInList, setup_.in, inName);
        const int out = PortAgain(view, ControlId::midiOutList, setup_.out, outName);
        if (in < 0 || out < 0) {
            return std::nullopt;
        }
        return UpdaterDialogLogic::RestartPorts{in, out};
    };
    UpdaterDialogLogic dialog(view, setup_.midi, setup_.timers, options);

    bool ended = false;
    ExitStatus status = ExitStatus::completed;
    // A box while no worker runs comes from starting a run: the ports.
    view.SetErrorHandler([&](const std::string&) {
        if (!dialog.RunActive()) {
            ended = true;
            status = ExitStatus::cannotStart;
        }
    });
    // Each wait for the device has its own number, so that the limit of an
    // earlier wait ends nothing later.
    unsigned restartWaits = 0;
    dialog.SetRunEndedHandler([&] {
        const RunEnding ending = dialog.LastRunEnding().value_or(RunEnding::aborted);
        if (ending == RunEnding::restartRequested) {
            view.PrintLine(waitingText);
            const unsigned wait = ++restartWaits;
            loop_.PostDelayed(setup_.restartTimeout, [&, wait] {
                if (wait == restartWaits && dialog.awaitingRestart.load() && !ended) {
                    setup_.errors << NotBackText(setup_.restartTimeout) << '\n';
                    ended = true;
                    status = ExitStatus::deviceNotBack;
                }
            });
            return;
        }
        ended = true;
        status = ExitStatusOf(ending);
    });

    dialog.OnInitDialog();
    const std::optional<int> in =
        ChoosePort(view, ControlId::midiInList, setup_.in, "MIDI IN", setup_.errors);
    const std::optional<int> out =
        in ? ChoosePort(view, ControlId::midiOutList, setup_.out, "MIDI OUT", setup_.errors)
           : std::nullopt;
    if (!in || !out) {
        return ExitStatus::usage;
    }
    view.PrintLine("MIDI IN:  " + Chosen(view, ControlId::midiInList, *in));
    view.PrintLine("MIDI OUT: " + Chosen(view, ControlId::midiOutList, *out));
    if (*in >= 0) {
        inName = view.Entries(ControlId::midiInList)[static_cast<std::size_t>(*in)];
    }
    if (*out >= 0) {
        outName = view.Entries(ControlId::midiOutList)[static_cast<std::size_t>(*out)];
    }

    if (!interruptRequested_) {
        dialog.BeginUpdate(*in, *out);
    }
    while (!ended && !interruptRequested_) {
        loop_.Run([&] { return ended || interruptRequested_.load(); });
    }
    if (interruptRequested_ && !ended) {
        status = dialog.awaitingRestart.load() ? ExitStatus::interruptedWaiting
                                               : ExitStatus::interrupted;
    }
    // As closing the window: the ports close, a waiting worker is released,
    // and the dialog's end waits for it.
    dialog.OnDestroy();
    view.EndProgressLine();
    return status;
}

void ListPorts(midi::MidiBackend& midi, std::ostream& out) {
    midi::MidiInPort in(midi);
    midi::MidiOutPort outPort(midi);
    ListDirection(in, "MIDI IN", out);
    ListDirection(outPort, "MIDI OUT", out);
}

}  // namespace updater::shell::cli
