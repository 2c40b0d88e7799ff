// The command line's report for scripts (--json): one JSON object per line
// on standard output, each with "schema" (1), "event" and, for a device's
// events, "device" (its number from 1) and "port" (its output port's name).
// The README lists the events and their fields.
#pragma once

#include <map>
#include <mutex>
#include <ostream>

#include "shell/cli/RunReport.h"

namespace updater::shell::cli {

inline constexpr int jsonSchemaVersion = 1;

class JsonReport final : public RunReport {
  public:
    explicit JsonReport(std::ostream& out) : out_(out) {}

    void Started(const DeviceLabel& device) override;
    void Status(const DeviceLabel& device, std::string_view text) override;
    void Step(const DeviceLabel& device, int step, int stepCount) override;
    void Progress(const DeviceLabel& device, const ProgressView& view) override;
    void DeviceKnown(const DeviceLabel& device, const DeviceFacts& facts) override;
    void WaitingForRestart(const DeviceLabel& device) override;
    void Notice(const DeviceLabel& device, std::string_view text) override;
    void Ended(const DeviceOutcome& outcome) override;
    void Finished(const std::vector<DeviceOutcome>& outcomes, ExitStatus status) override;
    void Problem(const std::string& text) override;

  private:
    // Writes one line: the common fields, then `fields` (",\"k\":v..." or empty).
    void Event(const char* event, const DeviceLabel* device, const std::string& fields);

    std::mutex mutex_;
    std::ostream& out_;
    // Per device: the last whole percent of its section and plan that was written.
    std::map<int, std::pair<int, int>> lastPercent_;
};

// `text` as a JSON string, quotes included; bytes that are not valid UTF-8
// become U+FFFD.
std::string JsonString(std::string_view text);

// The name of an ending as the JSON report writes it ("timeOutError2").
const char* EndingName(RunEnding ending);

}  // namespace updater::shell::cli
