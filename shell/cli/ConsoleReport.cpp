/*
 * Turns the events of one or several device runs into text on an output and an error stream. The
 * public calls take the mutex and then use the private helpers, which must not lock it again.
 * Step, transfer text and progress arrive by separate calls, are kept under the device's number
 * and are joined when a line is drawn. In place, a change redraws the line; otherwise a progress
 * call marks a plain line as due, and the transfer text after it prints it.
 */
#include "shell/cli/ConsoleReport.h"

#include <cstdio>

#include "session/DeviceFactsText.h"
#include "session/NextStep.h"
#include "session/TimeLeft.h"
#include "shell/cli/ProgressLine.h"
#include "support/PrintableText.h"
#include "update/UpdateTexts.h"

namespace updater::shell::cli {
namespace {

// "  (whole update 43 %, about 8 s left)" while some of it is left.
std::string WholeUpdateText(const ProgressView& view) {
    // Nothing is added without a planned byte count, nor at 100 %. With 43 % and an empty time
    // text the result is "  (whole update 43 %)".
    if (view.progress.planBytesTotal == 0 || view.percent >= 100) {
        return {};
    }
    std::string text = "  (whole update " + std::to_string(view.percent) + " %";
    const std::string left = session::TimeLeftText(view.secondsLeft);
    if (!left.empty()) {
        text += ", " + left;
    }
    return text + ")";
}

std::string Seconds(std::chrono::milliseconds took) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(took.count()) / 1000.0);
    return text;
}

}  // namespace


// Redrawing needs a terminal and a single device, since the lines of several devices would
// overwrite one another.
ConsoleReport::ConsoleReport(std::ostream& out, std::ostream& err, bool terminal,
                             bool severalDevices)
    : out_(out), err_(err), inPlace_(terminal && !severalDevices), several_(severalDevices) {}

std::string ConsoleReport::Prefix(const DeviceLabel& device) const {
    return several_ ? "[" + support::Printable(device.name) + "] " : std::string();
}

// lineOpen_ is set while a redrawn line stands without its newline; output written without this
// call would land on the end of that line.
void ConsoleReport::EndProgressLine() {
    if (lineOpen_) {
        out_ << '\n';
        lineOpen_ = false;
    }
}

void ConsoleReport::Line(const DeviceLabel& device, const std::string& text) {
    EndProgressLine();
    out_ << Prefix(device) << text << '\n';
    out_.flush();
}

void ConsoleReport::ErrorLine(const DeviceLabel& device, const std::string& text) {
    EndProgressLine();
    // Flushed before the error is written, so that the two streams keep their order where both
    // reach the same terminal.
    out_.flush();
    err_ << Prefix(device) << text << '\n';
    err_.flush();
}

void ConsoleReport::Redraw(const Shown& shown) {
    const RunProgress& p = shown.view.progress;
    // The carriage return goes back over the old line, and the escape sequence erases what a
    // longer old text leaves at the right.
    out_ << '\r' << FormatProgressLine(p.position, p.high, shown.step, shown.transfer)
         << WholeUpdateText(shown.view) << "\x1b[K";
    out_.flush();
    lineOpen_ = true;
}

void ConsoleReport::Started(const DeviceLabel& device) {
    std::lock_guard lock(mutex_);
    // A run calls this again after a restart; with fresh state its first step is printed even if
    // it equals the last one shown before.
    shown_[device.number] = Shown{};
    const auto port = [](int index, const std::string& name) {
        return index < 0 ? std::string("(not found)")
                         : "[" + std::to_string(index) + "] " + support::Printable(name);
    };
    if (several_) {
        Line(device, "MIDI IN " + port(device.in, device.inName) + ", MIDI OUT " +
                         port(device.out, device.name));
    } else {
        Line(device, "MIDI IN:  " + port(device.in, device.inName));
        Line(device, "MIDI OUT: " + port(device.out, device.name));
    }
}

void ConsoleReport::Status(const DeviceLabel& device, std::string_view text) {
    std::lock_guard lock(mutex_);
    Shown& shown = shown_[device.number];
    if (IsTransferText(text)) {
        shown.transfer = std::string(text);
        if (inPlace_) {
            Redraw(shown);
        } else if (shown.plainLinePending) {
            // The text that follows a block's position names what is done.
            shown.plainLinePending = false;
            const RunProgress& p = shown.view.progress;
            Line(device, FormatProgressLine(p.position, p.high, {}, shown.transfer) +
                             WholeUpdateText(shown.view));
        }
    } else if (!text.empty()) {
        Line(device, std::string(text));
    }
}

void ConsoleReport::Step(const DeviceLabel& device, int step, int stepCount) {
    std::lock_guard lock(mutex_);
    Shown& shown = shown_[device.number];
    const std::string text = FormatText("%d/%d", {step, stepCount});
    if (text == shown.step) {
        return;
    }
    shown.step = text;
    if (inPlace_) {
        Redraw(shown);
    } else {
        Line(device, "Step " + text);
    }
}

void ConsoleReport::Progress(const DeviceLabel& device, const ProgressView& view) {
    std::lock_guard lock(mutex_);
    Shown& shown = shown_[device.number];
    if (view.progress.position == 0) {
        // A section begins (the run reports each start at position 0).
        shown.lastPrintedTenth = -1;
        // A line still due from the section before would otherwise be printed with this section's
        // figures.
        shown.plainLinePending = false;
        shown.transfer.clear();
    }
    // Stored before the redraw, which reads it, and for the plain line that Status prints later.
    shown.view = view;
    if (inPlace_) {
        Redraw(shown);
        return;
    }
    if (view.progress.position == 0) {
        return;  // a section begins: its first line comes with its first block
    }
    // Plain lines: one per tenth of a transfer, written with the text that
    // follows. An erase shows its status text alone.
    const int tenth = ProgressPercent(view.progress.position, view.progress.high) / 10;
    // At 4, 7, 12 and 35 % the tenths are 0, 0, 1 and 3: the first differs from -1, the second is
    // skipped, and the jump to 35 % marks one line, not two.
    if (tenth != shown.lastPrintedTenth) {
        shown.lastPrintedTenth = tenth;
        shown.plainLinePending = true;
    }
}

void ConsoleReport::DeviceKnown(const DeviceLabel& device, const DeviceFacts& facts) {
    std::lock_guard lock(mutex_);
    Line(device, "Device: " + session::DeviceFactsText(facts));
}

void ConsoleReport::WaitingForRestart(const DeviceLabel& device) {
    std::lock_guard lock(mutex_);
    Line(device, "Waiting for the device to restart...");
}

void ConsoleReport::Notice(const DeviceLabel& device, std::string_view text) {
    std::lock_guard lock(mutex_);
    Line(device, std::string(text));
}

void ConsoleReport::Ended(const DeviceOutcome& outcome) {
    std::lock_guard lock(mutex_);
    if (outcome.status == ExitStatus::completed) {
        if (outcome.ending == RunEnding::checked) {
            Line(outcome.device, outcome.text);
        }
        return;  // "Version update completed." was the status line's
    }
    // The ending is empty when a run was interrupted, could not start or did not come back, so it
    // is tested before it is read.
    const bool runError = outcome.ending && IsError(*outcome.ending);
    if (runError || outcome.status == ExitStatus::cannotStart) {
        ErrorLine(outcome.device, std::string(LoadText(TextId::errorCaption)) + ": " + outcome.text);
        if (runError) {
            ErrorLine(outcome.device, std::string(session::NextStepText(*outcome.ending)));
        }
    } else if (outcome.status == ExitStatus::deviceNotBack || several_) {
        ErrorLine(outcome.device, outcome.text);
    }
}

void ConsoleReport::Finished(const std::vector<DeviceOutcome>& outcomes, ExitStatus status) {
    std::lock_guard lock(mutex_);
    EndProgressLine();
    if (!several_) {
        out_.flush();
        return;
    }
    // Six is the length of the heading "device". Names are measured in the printable form that
    // row() gets, so the unsigned padding below cannot wrap: a longest name of 11 puts 7 spaces
    // after the heading.
    std::size_t width = 6;
    for (const DeviceOutcome& outcome : outcomes) {
        width = std::max(width, support::Printable(outcome.device.name).size());
    }
    const auto row = [&](const std::string& device, const std::string& took,
                         const std::string& ending) {
        std::string line = device;
        line.append(width + 2 - device.size(), ' ');
        std::string time = took;
        // "12.3 s" has 6 characters and gets 3 spaces in front, which aligns the times at the
        // right.
        if (time.size() < 9) {
            time.insert(0, 9 - time.size(), ' ');
        }
        out_ << line << time << "  " << ending << '\n';
    };
    out_ << '\n';
    row("device", "time", "ending");
    for (const DeviceOutcome& outcome : outcomes) {
        std::string ending = outcome.text;
        // The text of a refused start may have a second line about the port being in use; the
        // table takes the first line alone.
        if (const auto newline = ending.find('\n'); newline != std::string::npos) {
            ending.resize(newline);
        }
        row(support::Printable(outcome.device.name), Seconds(outcome.took), ending);
    }
    out_ << "exit status " << ToInt(status) << '\n';
    out_.flush();
}

void ConsoleReport::Problem(const std::string& text) {
    std::lock_guard lock(mutex_);
    EndProgressLine();
    out_.flush();
    err_ << text << '\n';
    err_.flush();
}

}  // namespace updater::shell::cli
