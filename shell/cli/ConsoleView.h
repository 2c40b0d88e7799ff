// The Updater dialog as lines on a console. On a terminal the progress bar,
// the step counter and the transfer text share one line that is redrawn in
// place; otherwise each change is a plain line (a transfer every 10 %).
// Error boxes go to the error stream. The view's thread is whichever thread
// runs its loop.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "shell/DialogView.h"
#include "shell/EventLoop.h"

namespace updater::shell::cli {

class ConsoleView final : public DialogView {
  public:
    ConsoleView(EventLoop& loop, std::ostream& out, std::ostream& err, bool terminal);

    // Told of each error box after it was written.
    void SetErrorHandler(std::function<void(const std::string&)> handler) {
        onError_ = std::move(handler);
    }
    // Ends a progress line drawn in place, so the next output starts afresh.
    void EndProgressLine();
    void PrintLine(const std::string& line);

    const std::vector<std::string>& Entries(ControlId list) const { return entries_.at(list); }
    const std::string& StatusText() const { return status_; }

    void SetTitle(const std::string& title) override;
    void SetListEntries(ControlId list, const std::vector<std::string>& entries) override;
    void SelectListEntry(ControlId list, int index) override;
    int ListSelection(ControlId list) const override;
    void EnableControl(ControlId control, bool enable) override;
    void SetControlText(ControlId control, const std::string& text) override;
    void SetProgressRange(std::int32_t high) override;
    void SetProgressPosition(std::int32_t position) override;
    void ShowErrorBox(const std::string& text) override;
    void Post(std::function<void()> call) override;
    void PostDelayed(std::chrono::milliseconds delay, std::function<void()> call) override;

  private:
    void ShowProgress();

    EventLoop& loop_;
    std::ostream& out_;
    std::ostream& err_;
    const bool terminal_;
    std::function<void(const std::string&)> onError_;

    std::map<ControlId, std::vector<std::string>> entries_{{ControlId::midiInList, {}},
                                                           {ControlId::midiOutList, {}}};
    std::map<ControlId, int> selection_{{ControlId::midiInList, -1}, {ControlId::midiOutList, -1}};
    std::string status_;
    std::string step_;
    std::string transfer_;  // the latest "Data transmit" text
    std::int64_t high_ = 100;
    std::int64_t position_ = 0;
    int lastPrintedPercent_ = -1;
    bool plainLinePending_ = false;
    bool lineOpen_ = false;
};

}  // namespace updater::shell::cli
