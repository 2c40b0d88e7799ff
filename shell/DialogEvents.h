// What a window tells the dialog logic: the user's commands and its own end.
// Each call comes on the window's thread.
#pragma once

namespace updater::shell {

class DialogEvents {
  public:
    virtual ~DialogEvents() = default;

    // The window and its controls exist and are about to be shown.
    virtual void OnInitDialog() = 0;
    // Execute, or the Enter key.
    virtual void BeginUpdate() = 0;
    virtual void RescanDevice() = 0;
    // The window is closing (Exit, Esc, the close box): from now on nothing
    // may wait for it.
    virtual void OnDestroy() = 0;
};

}  // namespace updater::shell
