// A window without a toolkit for the dialog logic's tests. Its thread is the
// test's own: the test runs the loop to let posted calls happen. Error boxes
// close at once unless the test keeps them open.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/DialogView.h"
#include "shell/EventLoop.h"

namespace updater::shell::testing {

class FakeDialogView final : public DialogView {
  public:
    FakeDialogView() : windowThread_(std::this_thread::get_id()) {}

    EventLoop loop;

    // Window state, read on the test's thread.
    std::string title;
    std::map<ControlId, std::vector<std::string>> entries;
    std::map<ControlId, int> selection{{ControlId::midiInList, -1}, {ControlId::midiOutList, -1}};
    std::map<ControlId, bool> enabled{
        {ControlId::execute, true},      {ControlId::exit, true},
        {ControlId::midiInList, true},   {ControlId::midiOutList, true},
        {ControlId::rescanButton, true},
    };
    std::map<ControlId, std::string> texts;
    std::int32_t progressHigh = 100;
    std::int32_t progressPosition = 0;
    std::vector<std::string> errorBoxes;
    // Every change of an enabled state, in order: (control, enabled).
    std::vector<std::pair<ControlId, bool>> enableLog;
    // How often a list was refilled (a scan refills both).
    int listFills = 0;
    // Calls that came on another thread than the window's.
    std::atomic<int> offThreadCalls{0};

    // While set, a box stays open (running the loop) until CloseErrorBox or
    // the window closes.
    bool keepErrorBoxesOpen = false;
    std::atomic<bool> errorBoxOpen{false};
    void CloseErrorBox() { boxDismissed_ = true; }
    // What a real window does when it closes: its open box goes too.
    void WindowClosing() { windowClosing_ = true; }

    bool IsEnabled(ControlId id) const { return enabled.at(id); }

    void SetTitle(const std::string& text) override {
        Check();
        title = text;
    }
    void SetListEntries(ControlId list, const std::vector<std::string>& names) override {
        Check();
        entries[list] = names;
        selection[list] = -1;
        ++listFills;
    }
    void SelectListEntry(ControlId list, int index) override {
        Check();
        const int count = static_cast<int>(entries[list].size());
        selection[list] = index >= 0 && index < count ? index : -1;
    }
    int ListSelection(ControlId list) const override { return selection.at(list); }
    void EnableControl(ControlId control, bool enable) override {
        Check();
        enabled[control] = enable;
        enableLog.emplace_back(control, enable);
    }
    void SetControlText(ControlId control, const std::string& text) override {
        Check();
        texts[control] = text;
    }
    void SetProgressRange(std::int32_t high) override {
        Check();
        progressHigh = high;
    }
    void SetProgressPosition(std::int32_t position) override {
        Check();
        progressPosition = position;
    }
    void ShowErrorBox(const std::string& text) override {
        Check();
        errorBoxes.push_back(text);
        if (keepErrorBoxesOpen && !windowClosing_) {
            boxDismissed_ = false;
            errorBoxOpen = true;
            loop.Run([this] { return boxDismissed_ || windowClosing_; });
            errorBoxOpen = false;
        }
    }
    void Post(std::function<void()> call) override { loop.Post(std::move(call)); }
    void PostDelayed(std::chrono::milliseconds delay, std::function<void()> call) override {
        loop.PostDelayed(delay, std::move(call));
    }

  private:
    void Check() {
        if (std::this_thread::get_id() != windowThread_) {
            ++offThreadCalls;
        }
    }

    std::thread::id windowThread_;
    bool boxDismissed_ = false;
    bool windowClosing_ = false;
};

}  // namespace updater::shell::testing
