/*
 * Shows a dialog's controls as console text and keeps the list entries and selections that its
 * caller reads back. Step counter, transfer text, range and position arrive separately and are
 * joined by FormatProgressLine. On a terminal a change of step, transfer text or position redraws
 * the shared line. Elsewhere ShowProgress just marks a line as due, and the next transfer text in
 * SetControlText prints it.
 */
#include "shell/cli/ConsoleView.h"

#include "shell/cli/ProgressLine.h"
#include "update/UpdateTexts.h"

namespace updater::shell::cli {
namespace {

// The status texts of the transfer, which the progress display carries.
bool IsTransferText(const std::string& text) {
    // The text's fixed beginning is what stands before the first '%' of the format: "Sent %d"
    // would give "Sent ". A format without '%' is compared whole.
    const std::string_view format = LoadText(TextId::dataTransmit);
    const std::string_view prefix = format.substr(0, format.find('%'));
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

ConsoleView::ConsoleView(EventLoop& loop, std::ostream& out, std::ostream& err, bool terminal)
    : loop_(loop), out_(out), err_(err), terminal_(terminal) {}

void ConsoleView::EndProgressLine() {
    if (lineOpen_) {
        out_ << '\n';
        lineOpen_ = false;
    }
    out_.flush();
}

void ConsoleView::PrintLine(const std::string& line) {
    EndProgressLine();
    out_ << line << '\n';
    out_.flush();
}

void ConsoleView::SetTitle(const std::string& title) {
    PrintLine(title);
}

void ConsoleView::SetListEntries(ControlId list, const std::vector<std::string>& entries) {
    entries_[list] = entries;
    selection_[list] = -1;
}

void ConsoleView::SelectListEntry(ControlId list, int index) {
    const int count = static_cast<int>(entries_[list].size());
    // With 3 entries, 0 to 2 are kept; 3 or a negative index clears the selection to -1.
    selection_[list] = index >= 0 && index < count ? index : -1;
}

int ConsoleView::ListSelection(ControlId list) const {
    return selection_.at(list);
}

void ConsoleView::EnableControl(ControlId, bool) {}

void ConsoleView::SetControlText(ControlId control, const std::string& text) {
    if (control == ControlId::stepCounterText) {
        if (text != step_) {
            step_ = text;
            if (terminal_) {
                ShowProgress();
            } else {
                PrintLine("Step " + text);
            }
        }
        return;
    }
    if (control != ControlId::statusText) {
        return;
    }
    // Kept before the text is sorted, so StatusText() also returns transfer texts and empty ones,
    // which print no line of their own.
    status_ = text;
    if (IsTransferText(text)) {
        transfer_ = text;
        if (terminal_) {
            ShowProgress();
        } else if (plainLinePending_) {
            // The text that follows a block's position names what is done.
            plainLinePending_ = false;
            PrintLine(FormatProgressLine(position_, high_, {}, transfer_));
        }
    } else if (!text.empty()) {
        PrintLine(text);
    }
}

void ConsoleView::SetProgressRange(std::int32_t high) {
    high_ = high;
    // Forgets the last transfer, so that its text and a line still due do not carry over; drawing
    // waits for the next position.
    lastPrintedPercent_ = -1;
    plainLinePending_ = false;
    transfer_.clear();
}

void ConsoleView::SetProgressPosition(std::int32_t position) {
    position_ = position;
    ShowProgress();
}

void ConsoleView::ShowProgress() {
    if (terminal_) {
        out_ << '\r' << FormatProgressLine(position_, high_, step_, transfer_) << "\x1b[K";
        out_.flush();
        lineOpen_ = true;
        return;
    }
    // Plain lines: one per tenth of a transfer, written with the text that
    // follows. An erase shows its status text alone.
    const int percent = ProgressPercent(position_, high_);
    // The test for a negative value is needed because -1 / 10 is 0 in integer division: a first
    // position at 4 % would otherwise count as the same tenth and mark no line.
    if (percent / 10 != lastPrintedPercent_ / 10 || lastPrintedPercent_ < 0) {
        lastPrintedPercent_ = percent;
        plainLinePending_ = true;
    }
}

void ConsoleView::ShowErrorBox(const std::string& text) {
    EndProgressLine();
    err_ << LoadText(TextId::errorCaption) << ": " << text << '\n';
    err_.flush();
    if (onError_) {
        onError_(text);
    }
}

void ConsoleView::Post(std::function<void()> call) {
    loop_.Post(std::move(call));
}

void ConsoleView::PostDelayed(std::chrono::milliseconds delay, std::function<void()> call) {
    loop_.PostDelayed(delay, std::move(call));
}

}  // namespace updater::shell::cli
