// What an update run shares with the window that started it: the reply
// hand-over, the run flags, and the controls through which it reports. The
// dialog implements it; HeadlessContext implements it without a window.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "update/ReplyEvent.h"
#include "update/UpdateTexts.h"

namespace updater {

class UpdateContext {
  public:
    UpdateContext() = default;
    UpdateContext(const UpdateContext&) = delete;
    UpdateContext& operator=(const UpdateContext&) = delete;
    virtual ~UpdateContext() = default;

    // 0 success, 255 the dialog is closing, anything else a device status.
    std::atomic<int> replyStatus{0};
    ReplyEvent replyEvent{replyStatus};
    // Family code low/high, model number low/high. Written by the dispatcher
    // while it delivers an identity reply; read by the worker after its wait.
    std::array<std::uint8_t, 4> deviceIdentity{};
    std::atomic<int> updateBusy{0};
    // Written and read on the worker thread only.
    int stepCount = 0;
    std::atomic<bool> awaitingRestart{false};

    // Enables both port lists, Execute and Rescan Device, then clears updateBusy.
    void RestoreControls() {
        EnableRunControls();
        updateBusy.store(0);
    }
    virtual void EnableExecute(bool enable) = 0;

    virtual void SetStatusText(std::string_view text) = 0;
    virtual void SetStepCounterText(std::string_view text) = 0;
    // The progress bar's range is always 0..high.
    virtual void SetProgressRange(std::int32_t high) = 0;
    virtual void SetProgressPosition(std::int32_t position) = 0;
    // A modal "Error" box; returns once the user has closed it.
    virtual void ShowErrorBox(TextId text) = 0;

  protected:
    // Enables the MIDI IN list, the MIDI OUT list, Execute and Rescan Device,
    // in that order.
    virtual void EnableRunControls() = 0;
};

}  // namespace updater
