// The Updater dialog as a Win32 modal dialog on template 103. It shows what
// the dialog logic tells it and forwards the user's commands and the
// system's device changes; calls from other threads reach it as posted
// messages.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "shell/DialogEvents.h"
#include "shell/DialogView.h"
#include "shell/win32/AboutBox.h"

namespace updater::shell::win32 {

class UpdaterDialog final : public DialogView {
  public:
    // `deviceChanged` runs on the window's thread for every WM_DEVICECHANGE.
    UpdaterDialog(AboutTexts aboutTexts, std::function<void()> deviceChanged);
    ~UpdaterDialog() override;
    UpdaterDialog(const UpdaterDialog&) = delete;
    UpdaterDialog& operator=(const UpdaterDialog&) = delete;

    // Where Execute, Rescan Device and the closing go. Set before DoModal.
    void SetEvents(DialogEvents* events) { events_ = events; }
    // Runs the dialog until Exit, Esc or the close box ends it.
    void DoModal();

    // DialogView.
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
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void OnCommand(int id);
    void OnPaintIconic();
    void Close();
    void RunPostedCalls();
    void RunDueCall(UINT_PTR timerId);
    HWND Control(ControlId id) const;

    AboutTexts aboutTexts_;
    std::function<void()> deviceChanged_;
    DialogEvents* events_ = nullptr;
    HWND window_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    bool closing_ = false;

    // Calls from any thread, run in order by the window's thread.
    std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;
    bool windowGone_ = false;
    // Delayed calls by their timer id; window's thread only.
    std::map<UINT_PTR, std::function<void()>> delayed_;
    UINT_PTR nextTimerId_ = 1;
};

}  // namespace updater::shell::win32
