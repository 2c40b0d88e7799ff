// The platform MIDI services on WinMM itself: the system's MIDI devices by
// index, names from the wide functions as UTF-8, long-message buffers through
// the driver's own MIDIHDRs, input through a callback function.
//
// Output is opened with a callback function too, although the ports see no
// callback: its only job is to carry the done flag, which the driver sets in
// its MIDIHDR, over to the port's MidiHeader that the port polls.
//
// Device changes reach a window as WM_DEVICECHANGE, not through WinMM: the
// window passes each one to NotifyDeviceChange, which runs the subscribers.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "midi/MidiPlatform.h"
#include "midi/winmm/WinmmLibrary.h"

namespace updater::midi::winmm {

class WinmmMidiPlatform final : public MidiPlatform {
  public:
    explicit WinmmMidiPlatform(const WinmmLibrary& winmm = WinmmLibrary::System());
    ~WinmmMidiPlatform() override;
    WinmmMidiPlatform(const WinmmMidiPlatform&) = delete;
    WinmmMidiPlatform& operator=(const WinmmMidiPlatform&) = delete;

    // Runs every subscriber on the calling thread (the window's, for a
    // WM_DEVICECHANGE).
    void NotifyDeviceChange();

    int SubscribeDeviceChange(DeviceChangeHandler handler) override;
    void UnsubscribeDeviceChange(int subscription) override;

    int InputDeviceCount() override;
    bool InputDeviceName(int index, PlatformDeviceName& name) override;
    bool OpenInput(int index, MidiInCallback callback, std::uintptr_t instance,
                   MidiInHandle& handle) override;
    bool CloseInput(MidiInHandle handle) override;
    bool StartInput(MidiInHandle handle) override;
    bool StopInput(MidiInHandle handle) override;
    bool ResetInput(MidiInHandle handle) override;
    bool PrepareInputBuffer(MidiInHandle handle, MidiHeader& header) override;
    bool AddInputBuffer(MidiInHandle handle, MidiHeader& header) override;
    bool UnprepareInputBuffer(MidiInHandle handle, MidiHeader& header) override;

    int OutputDeviceCount() override;
    bool OutputDeviceName(int index, PlatformDeviceName& name) override;
    bool OpenOutput(int index, MidiOutHandle& handle) override;
    bool CloseOutput(MidiOutHandle handle) override;
    bool ResetOutput(MidiOutHandle handle) override;
    bool PrepareOutputBuffer(MidiOutHandle handle, MidiHeader& header) override;
    bool SendLongMessage(MidiOutHandle handle, MidiHeader& header) override;
    bool UnprepareOutputBuffer(MidiOutHandle handle, MidiHeader& header) override;

  private:
    // One open device; its address is the port's handle and the driver's
    // instance value. The driver calls back on a thread of its own, so the
    // buffers it holds are tracked under the connection's own lock, which is
    // never held across a call into WinMM.
    struct InputConnection {
        HMIDIIN device = nullptr;
        // Cleared when the platform abandons the connection, so that the
        // driver's last calls reach no port.
        std::atomic<MidiInCallback> callback{nullptr};
        std::uintptr_t instance = 0;
        std::mutex mutex;
        std::set<MidiHeader*> held;  // added and not yet handed back
    };
    struct OutputConnection {
        HMIDIOUT device = nullptr;
        std::mutex mutex;
        std::set<MidiHeader*> held;  // sent and not yet reported done
    };

    static void CALLBACK OnInput(HMIDIIN device, UINT message, DWORD_PTR instance,
                                 DWORD_PTR param1, DWORD_PTR param2);
    static void CALLBACK OnOutput(HMIDIOUT device, UINT message, DWORD_PTR instance,
                                  DWORD_PTR param1, DWORD_PTR param2);

    InputConnection* FindInput(MidiInHandle handle);
    OutputConnection* FindOutput(MidiOutHandle handle);
    // A stop or reset the driver refused still leaves nothing to wait for
    // once the driver holds none of the connection's buffers: a device
    // removed while open hands them all back and then refuses every call.
    template <class Connection>
    static bool DriverHoldsNone(Connection& connection);

    const WinmmLibrary& winmm;

    std::mutex connectionsMutex;  // inputs, outputs
    std::set<InputConnection*> inputs;
    std::set<OutputConnection*> outputs;

    std::mutex subscribersMutex;  // subscribers, nextSubscription
    std::map<int, DeviceChangeHandler> subscribers;
    int nextSubscription = 1;
};

}  // namespace updater::midi::winmm
