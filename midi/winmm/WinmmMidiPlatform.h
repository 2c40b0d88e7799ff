// The MIDI backend on WinMM itself: the system's MIDI devices by index, names
// from the wide functions as UTF-8, inputs and outputs as connections that
// keep every WinMM buffer to themselves (WinmmInputConnection,
// WinmmOutputConnection).
//
// Device changes reach a window as WM_DEVICECHANGE, not through WinMM: the
// window passes each one to NotifyDeviceChange, which runs the subscribers.
#pragma once

#include <chrono>
#include <map>
#include <mutex>

#include "midi/MidiBackend.h"
#include "midi/winmm/WinmmLibrary.h"

namespace updater::midi::winmm {

// How long closing a port waits for the driver to hand back headers it still
// holds (sends given up on, input buffers whose unprepare it refused), before
// it leaves them to the driver for good.
inline constexpr std::chrono::milliseconds kParkedSendWait{2000};

class WinmmMidiPlatform final : public MidiBackend {
  public:
    explicit WinmmMidiPlatform(const WinmmLibrary& winmm = WinmmLibrary::System(),
                               std::chrono::milliseconds parkedSendWait = kParkedSendWait);
    WinmmMidiPlatform(const WinmmMidiPlatform&) = delete;
    WinmmMidiPlatform& operator=(const WinmmMidiPlatform&) = delete;

    // Runs every subscriber on the calling thread (the window's, for a
    // WM_DEVICECHANGE).
    void NotifyDeviceChange();

    std::vector<std::string> InputNames() override;
    std::vector<std::string> OutputNames() override;
    int SubscribeDeviceChange(DeviceChangeHandler handler) override;
    void UnsubscribeDeviceChange(int subscription) override;

    using MidiBackend::OpenInput;
    using MidiBackend::OpenOutput;
    std::unique_ptr<InputConnection> OpenInput(int index, InputSink& sink,
                                               OpenRefusal& why) override;
    std::unique_ptr<OutputConnection> OpenOutput(int index, OpenRefusal& why) override;

  private:
    const WinmmLibrary& winmm;
    const std::chrono::milliseconds parkedSendWait;

    std::mutex subscribersMutex;  // subscribers, nextSubscription
    std::map<int, DeviceChangeHandler> subscribers;
    int nextSubscription = 1;
};

}  // namespace updater::midi::winmm
