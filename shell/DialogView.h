// What the Updater dialog's logic needs from a window: its eight controls,
// its title, the error box, and a way to run a call on the window's thread.
// Each front-end implements it; tests use a fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace updater::shell {

// The controls of the Updater dialog, by their ids in dialog template 103.
enum class ControlId : int {
    execute = 1,
    exit = 2,
    midiInList = 1000,
    midiOutList = 1001,
    progressBar = 1002,
    statusText = 1003,
    rescanButton = 1004,
    statusPicture = 1005,
    stepCounterText = 1006,
};

class DialogView {
  public:
    virtual ~DialogView() = default;

    // Everything below but Post and PostDelayed runs on the window's thread.
    virtual void SetTitle(const std::string& title) = 0;

    // Replaces a drop-down list's entries, in the given order, and clears its
    // selection.
    virtual void SetListEntries(ControlId list, const std::vector<std::string>& entries) = 0;
    // Selects entry `index` of a list; -1 clears the selection.
    virtual void SelectListEntry(ControlId list, int index) = 0;
    // The selected entry's position, -1 when none.
    virtual int ListSelection(ControlId list) const = 0;

    virtual void EnableControl(ControlId control, bool enable) = 0;
    // Replaces the whole text of the status line or the step counter.
    virtual void SetControlText(ControlId control, const std::string& text) = 0;

    // The progress bar: range 0..high and position.
    virtual void SetProgressRange(std::int32_t high) = 0;
    virtual void SetProgressPosition(std::int32_t position) = 0;

    // A modal box captioned "Error" with the error icon and one OK button;
    // returns once it is closed, by the user or by the window closing.
    virtual void ShowErrorBox(const std::string& text) = 0;

    // Any thread: runs `call` on the window's thread soon, or after `delay`.
    // Calls still pending when the window is gone are dropped.
    virtual void Post(std::function<void()> call) = 0;
    virtual void PostDelayed(std::chrono::milliseconds delay, std::function<void()> call) = 0;
};

}  // namespace updater::shell
