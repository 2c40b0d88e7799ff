/*
 * Drives one update session per device on a single event loop and reduces their endings to one
 * exit status. Run reads the port names, turns them into device labels, builds a DeviceRun for
 * each label and turns the loop until all have ended or Interrupt was called. It then collects the
 * outcomes, destroys the runs and reports the result. The runs share the report, the home thread
 * and the counter of ended devices, so these must outlive them.
 */
#include "shell/cli/CommandLineRun.h"

#include <algorithm>
#include <memory>

#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "session/PortLists.h"
#include "shell/InstanceTitle.h"
#include "shell/PortScan.h"
#include "shell/cli/ConsoleReport.h"
#include "shell/cli/DeviceDiscovery.h"
#include "shell/cli/DeviceRun.h"
#include "shell/cli/JsonReport.h"
#include "shell/cli/ReportFan.h"

namespace updater::shell::cli {
namespace {

// The sessions' home thread is the loop's.
class LoopThread final : public session::HomeThread {
  public:
    explicit LoopThread(EventLoop& loop) : loop_(loop) {}
    void Post(std::function<void()> call) override { loop_.Post(std::move(call)); }
    void PostDelayed(std::chrono::milliseconds delay, std::function<void()> call) override {
        loop_.PostDelayed(delay, std::move(call));
    }

  private:
    // Only borrowed: the loop belongs to the CommandLineRun and outlives the LoopThread that Run
    // makes.
    EventLoop& loop_;
};

// The port of a list to run on: the command line's choice when there is one,
// else what this instance's scan picks (-1: none). Nothing when a port was
// named that the list does not hold.
std::optional<int> ChoosePort(const std::vector<std::string>& names, int instance,
                              const std::optional<PortChoice>& choice, const char* label,
                              RunReport& report) {
    // A scan that finds nothing gives -1, which is still a value; only a port that was asked for
    // and is not there gives nullopt. Run ends with the usage status for the second case alone.
    if (!choice) {
        return FindInstancePort(names, instance);
    }
    const int index = ResolvePortChoice(*choice, names);
    if (index < 0) {
        report.Problem(std::string("No ") + label + " port " +
                       (choice->index ? std::to_string(*choice->index)
                                      : "\"" + Printable(choice->name) + "\"") +
                       " (see --list)");
        return std::nullopt;
    }
    return index;
}

std::string NameAt(const std::vector<std::string>& names, int index) {
    return index >= 0 && index < static_cast<int>(names.size())
               ? names[static_cast<std::size_t>(index)]
               : std::string();
}

template <typename Port>
void ListDirection(Port& port, const char* label, std::ostream& out) {
    out << label << " ports:\n";
    const std::vector<std::string> names = session::PortNames(port);
    if (names.empty()) {
        out << "  (none)\n";
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The number is the position in the list, counted from 0, which is how ResolvePortChoice
        // reads a number given to --in or --out.
        out << "  " << i << "  " << Printable(names[i]) << '\n';
    }
}

}  // namespace

CommandLineRun::CommandLineRun(CommandLineSetup setup) : setup_(std::move(setup)) {}

void CommandLineRun::Interrupt() {
    // Set before Quit, so that the loop finds the flag already up when it wakes. Run never clears
    // it, which is why an Interrupt before Run still counts.
    interruptRequested_ = true;
    loop_.Quit();
}

ExitStatus CommandLineRun::Run() {
    outcomes_.clear();
    std::ostream& people = setup_.json ? setup_.errors : setup_.output;
    // Owns the reports that the ReportFan reaches by plain pointer, so it is declared first and
    // destroyed after it.
    std::vector<std::unique_ptr<RunReport>> reports;
    // Filled once the devices are known; a single device's report has no
    // device names in its lines.
    std::unique_ptr<ReportFan> report;
    const auto makeReport = [&](bool several) {
        std::vector<RunReport*> targets;
        reports.push_back(
            std::make_unique<ConsoleReport>(people, setup_.errors, setup_.terminal, several));
        targets.push_back(reports.back().get());
        if (setup_.json) {
            reports.push_back(std::make_unique<JsonReport>(setup_.output));
            targets.push_back(reports.back().get());
        }
        report = std::make_unique<ReportFan>(std::move(targets));
    };

    midi::MidiInPort inPort(setup_.midi);
    midi::MidiOutPort outPort(setup_.midi);
    const std::vector<std::string> inNames = session::PortNames(inPort);
    const std::vector<std::string> outNames = session::PortNames(outPort);

    std::vector<DeviceLabel> labels;
    if (setup_.all) {
        makeReport(true);
        int number = 0;
        for (const FoundDevice& found : FindDevices(inNames, outNames)) {
            DeviceLabel label{++number, found.name, found.name, found.in, found.out};
            // Once the label limit is reached, claimSlot is not called any more, so no slot is
            // claimed for a device that will not run. A refused device still uses up its number:
            // with the second of three refused, devices 1 and 3 run.
            if (static_cast<int>(labels.size()) >= maxInstanceCount ||
                (setup_.claimSlot && !setup_.claimSlot(found.instance))) {
                DeviceOutcome refused{label, ExitStatus::noFreeSlot, std::nullopt,
                                      "not updated: instance slot " +
                                          std::to_string(found.instance) +
                                          " is held by another copy of the updater",
                                      {}};
                report->Ended(refused);
                outcomes_.push_back(refused);
                continue;
            }
            labels.push_back(label);
        }
        // When devices were found but all refused, Run goes on with no runs: the loop is skipped
        // and the shared noFreeSlot status comes out at the end.
        if (labels.empty() && outcomes_.empty()) {
            report->Problem("No device of the series found (see --list)");
            report->Finished(outcomes_, ExitStatus::cannotStart);
            return ExitStatus::cannotStart;
        }
    } else {
        makeReport(false);
        people << InstanceTitle(setup_.instanceNumber) << '\n';
        const std::optional<int> in =
            ChoosePort(inNames, setup_.instanceNumber, setup_.in, "MIDI IN", *report);
        const std::optional<int> out =
            in ? ChoosePort(outNames, setup_.instanceNumber, setup_.out, "MIDI OUT", *report)
               : std::nullopt;
        // Tests whether there is a value, not the index: a -1 from the scan goes on to the
        // DeviceRun, with an empty port name from NameAt.
        if (!in || !out) {
            return ExitStatus::usage;
        }
        labels.push_back({1, NameAt(outNames, *out), NameAt(inNames, *in), *in, *out});
    }

    LoopThread home(loop_);
    // A device that is gone ends its run at once: nobody is helped by 32
    // sends into nothing.
    session::SessionOptions options{setup_.timing, setup_.findPackage, setup_.check, true,
                                    setup_.deviceLocks};
    // Ports that come late are looked for as long as the device is waited for.
    options.timing.lateScanLimit = std::max(options.timing.lateScanLimit, setup_.restartTimeout);
    std::vector<std::unique_ptr<DeviceRun>> runs;
    // Each run's callback holds a reference to this plain counter, so the callbacks must come on
    // this thread, and the runs are cleared while it still exists.
    std::size_t ended = 0;
    for (const DeviceLabel& label : labels) {
        runs.push_back(std::make_unique<DeviceRun>(
            DeviceRunSetup{setup_.midi, setup_.timers, home, *report, options,
                           setup_.restartTimeout},
            label, [&ended] { ++ended; }));
    }
    if (!interruptRequested_) {
        for (auto& run : runs) {
            run->Start();
        }
    }
    // Run can return because of Quit, so the outer condition decides whether there is more to wait
    // for.
    while (ended < runs.size() && !interruptRequested_) {
        loop_.Run([&] { return ended >= runs.size() || interruptRequested_.load(); });
    }
    for (auto& run : runs) {
        run->Interrupt();  // a device still under way ends as the window's close would
        // Copied before the runs are destroyed. The outcome is read without a test, so Interrupt
        // has to leave one even in a run that was never started.
        outcomes_.push_back(*run->Outcome());
    }
    // The sessions close their ports and wait for their workers.
    runs.clear();

    const ExitStatus status = setup_.all ? CombinedStatus(outcomes_) : outcomes_.front().status;
    report->Finished(outcomes_, status);
    return status;
}

ExitStatus CombinedStatus(const std::vector<DeviceOutcome>& outcomes) {
    if (outcomes.empty()) {
        return ExitStatus::cannotStart;
    }
    bool same = true;
    bool anyCompleted = false;
    bool anyError = false;
    bool anyInterrupted = false;
    for (const DeviceOutcome& outcome : outcomes) {
        same = same && outcome.status == outcomes.front().status;
        anyCompleted = anyCompleted || outcome.status == ExitStatus::completed;
        anyError = anyError || outcome.status == ExitStatus::updateError;
        anyInterrupted = anyInterrupted || outcome.status == ExitStatus::interrupted ||
                         outcome.status == ExitStatus::interruptedWaiting;
    }
    // Comes first so that devices which all ended as interruptedWaiting keep that status. Among
    // mixed endings an interruption outranks the rest: completed with interruptedWaiting gives
    // interrupted, completed with updateError gives someCompleted.
    if (same) {
        return outcomes.front().status;
    }
    if (anyInterrupted) {
        return ExitStatus::interrupted;
    }
    if (anyCompleted) {
        return ExitStatus::someCompleted;
    }
    // Reached only by mixed endings with none completed or interrupted; without an updateError
    // among them, the first outcome decides.
    return anyError ? ExitStatus::updateError : outcomes.front().status;
}

void ListPorts(midi::MidiBackend& midi, std::ostream& out) {
    midi::MidiInPort in(midi);
    midi::MidiOutPort outPort(midi);
    ListDirection(in, "MIDI IN", out);
    ListDirection(outPort, "MIDI OUT", out);
}

}  // namespace updater::shell::cli
