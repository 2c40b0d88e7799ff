// How the command line tells what its devices do: progress lines for people,
// or one JSON object per event for scripts. Called from the devices' worker
// threads and from the loop's thread; an implementation keeps its own lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shell/cli/ExitStatus.h"
#include "update/RunEnding.h"
#include "update/RunObserver.h"

namespace updater::shell::cli {

// One device as the report names it.
struct DeviceLabel {
    int number = 1;     // from 1, in the order the devices were found
    std::string name;   // its output port's name
    std::string inName;
    int in = -1;
    int out = -1;
};

// How one device ended.
struct DeviceOutcome {
    DeviceLabel device;
    ExitStatus status = ExitStatus::completed;
    std::optional<RunEnding> ending;  // none when no run ended (not started, not back, interrupted)
    std::string text;                 // what ended it, in the program's words
    std::chrono::milliseconds took{0};
};

struct ProgressView {
    RunProgress progress;
    int percent = 0;  // of the whole update
    double fraction = 0;
    std::optional<std::int64_t> secondsLeft;
};

class RunReport {
  public:
    virtual ~RunReport() = default;
    virtual void Started(const DeviceLabel& device) = 0;
    virtual void Status(const DeviceLabel& device, std::string_view text) = 0;
    virtual void Step(const DeviceLabel& device, int step, int stepCount) = 0;
    virtual void Progress(const DeviceLabel& device, const ProgressView& view) = 0;
    virtual void DeviceKnown(const DeviceLabel& device, const DeviceFacts& facts) = 0;
    virtual void WaitingForRestart(const DeviceLabel& device) = 0;
    // A word to the user about the device: not to unplug it, or that it may be.
    virtual void Notice(const DeviceLabel& device, std::string_view text) = 0;
    virtual void Ended(const DeviceOutcome& outcome) = 0;
    // Once every device has ended: the table (several devices) and the status.
    virtual void Finished(const std::vector<DeviceOutcome>& outcomes, ExitStatus status) = 0;
    // A message about the program as a whole (an argument, a port not found).
    virtual void Problem(const std::string& text) = 0;
};

}  // namespace updater::shell::cli
