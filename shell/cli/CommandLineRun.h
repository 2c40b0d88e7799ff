// One update from the command line: the dialog logic on a console view,
// started at once on the chosen ports, waiting like the window for a device
// that asked to be restarted, and ended early by Interrupt as if the window
// were closed.
#pragma once

#include <atomic>
#include <chrono>
#include <ostream>

#include "midi/MidiBackend.h"
#include "midi/TimerPlatform.h"
#include "update/UpdateSession.h"
#include "shell/EventLoop.h"
#include "shell/cli/CliOptions.h"
#include "shell/cli/ExitStatus.h"
#include "shell/dialog/DialogTiming.h"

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
};

class CommandLineRun {
  public:
    explicit CommandLineRun(CommandLineSetup setup);

    // Runs the update on the calling thread until it has ended.
    ExitStatus Run();
    // Any thread: stop as closing the window would. Safe before Run too.
    void Interrupt();

  private:
    CommandLineSetup setup_;
    EventLoop loop_;
    std::atomic<bool> interruptRequested_{false};
};

// Writes both port lists, numbered from 0, as the port scan sees them.
void ListPorts(midi::MidiBackend& midi, std::ostream& out);

}  // namespace updater::shell::cli
