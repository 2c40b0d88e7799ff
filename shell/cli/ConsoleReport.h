// The command line's report for people. One device: its progress on one line
// redrawn in place on a terminal, else a plain line per tenth of a transfer,
// as before. Several devices: each line starts with the device's port name,
// a plain line per tenth, and a table at the end. Errors go to the error
// stream.
#pragma once

#include <map>
#include <mutex>
#include <ostream>

#include "shell/cli/RunReport.h"

namespace updater::shell::cli {

class ConsoleReport final : public RunReport {
  public:
    ConsoleReport(std::ostream& out, std::ostream& err, bool terminal, bool severalDevices);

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
    struct Shown {
        std::string step;
        std::string transfer;  // the latest "Data transmit" text
        ProgressView view;
        int lastPrintedTenth = -1;
        bool plainLinePending = false;
    };

    // Under the lock.
    void Line(const DeviceLabel& device, const std::string& text);
    void ErrorLine(const DeviceLabel& device, const std::string& text);
    void EndProgressLine();
    void Redraw(const Shown& shown);
    std::string Prefix(const DeviceLabel& device) const;

    std::mutex mutex_;
    std::ostream& out_;
    std::ostream& err_;
    const bool inPlace_;
    const bool several_;
    bool lineOpen_ = false;
    std::map<int, Shown> shown_;
};

}  // namespace updater::shell::cli
