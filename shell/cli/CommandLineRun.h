// The command line's update: one device (the ports given, else those this
// instance's scan picks) or, with --all, every device of the series at once,
// one session each, all on the calling thread's loop. Interrupt ends it as
// closing the window would.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "midi/MidiBackend.h"
#include "midi/TimerPlatform.h"
#include "session/DeviceLocks.h"
#include "shell/EventLoop.h"
#include "shell/cli/CliOptions.h"
#include "shell/cli/ExitStatus.h"
#include "shell/cli/RunReport.h"
#include "shell/dialog/DialogTiming.h"
#include "update/RunSetup.h"

namespace updater::shell::cli {

struct CommandLineSetup {
    midi::MidiBackend& midi;
    midi::TimerPlatform& timers;
    int instanceNumber = 1;
    std::optional<PortChoice> in;
    std::optional<PortChoice> out;
    std::ostream& output;
    std::ostream& errors;
    bool terminal = false;
    DialogTiming timing{};
    PackageLookup findPackage = FindPackageResource;
    // How long a device that restarts may take to come back.
    std::chrono::milliseconds restartTimeout{120'000};
    // Every device of the series at once, each in the instance slot of its
    // name; `claimSlot(n)` claims slot n, false when another copy holds it.
    bool all = false;
    std::function<bool(int instance)> claimSlot = {};
    // Stop before StartUpdate: what the update would do, nothing written.
    bool check = false;
    // JSON events on `output`; the report for people goes to `errors`.
    bool json = false;
    // Keeps our other copies off each device while its ports are open; none
    // for emulated devices, which only this process reaches.
    session::DeviceLocks* deviceLocks = nullptr;
};

class CommandLineRun {
  public:
    explicit CommandLineRun(CommandLineSetup setup);

    // Runs until every device has ended.
    ExitStatus Run();
    // Any thread: stop as closing the window would. Safe before Run too.
    void Interrupt();
    // Once Run has returned: how each device ended.
    const std::vector<DeviceOutcome>& Outcomes() const { return outcomes_; }

  private:
    CommandLineSetup setup_;
    EventLoop loop_;
    std::atomic<bool> interruptRequested_{false};
    std::vector<DeviceOutcome> outcomes_;
};

// The exit status of several devices' outcomes: their own when they agree,
// someCompleted when some completed (or would take the update) and some not.
ExitStatus CombinedStatus(const std::vector<DeviceOutcome>& outcomes);

// Writes both port lists, numbered from 0, as the port scan sees them.
void ListPorts(midi::MidiBackend& midi, std::ostream& out);

}  // namespace updater::shell::cli
