// The Updater dialog's window on a web page: the page's controls, reached
// through Module.kivuView (page.js). The error box is the page's modal
// dialog; it cannot hold up the page's one thread, so it returns at once and
// the dialog keeps the rest of the page inert until it is closed.
#pragma once

#include <map>

#include "shell/DialogView.h"

namespace updater::shell::web {

class WebDialogView final : public DialogView {
  public:
    // One per page: the page's timeouts find it.
    WebDialogView();
    ~WebDialogView() override;  // drops the calls still pending
    WebDialogView(const WebDialogView&) = delete;
    WebDialogView& operator=(const WebDialogView&) = delete;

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

    // Beside the bar, more than the window's template shows: the whole
    // update's percent and time left ("52 %, about 8 s left"); empty clears it.
    void ShowWholeUpdate(const std::string& text);
    // Under the bar: not to unplug the device during the write, or that it
    // may be unplugged now; empty hides it.
    void ShowUnplugNote(std::string_view text);
    // Above the status: the device and the package's version before the
    // update changes anything.
    void ShowDevice(const std::string& text);
    // Under the latest error box's text: what happened and what to do.
    void ShowNextStep(std::string_view text);

  private:
    static void RunPosted(void* context);
    void Run(unsigned id);

    struct Pending {
        int timeout = 0;
        std::function<void()> call;
    };
    std::map<unsigned, Pending> pending_;
    unsigned nextCall_ = 1;
};

}  // namespace updater::shell::web
