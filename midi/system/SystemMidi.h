// The operating system's MIDI service and timer, as the programs run on them.
// MakeSystemMidi picks the backend this platform has, so that no front-end
// names one: a new platform is a backend folder and a line in the factory.
#pragma once

#include <memory>
#include <string>

#include "midi/MidiBackend.h"
#include "midi/TimerPlatform.h"

namespace updater::midi {

struct SystemMidiOptions {
    // The program's client name until Prepare gives the instance's, where
    // the service names its clients.
    std::string clientName;
    // A hidden window of the backend's own that hears device changes, for a
    // program without a window (the command line). A program with a window
    // passes its own notices to NotifyDeviceChange instead.
    bool deviceChangeWindow = false;
};

class SystemMidi {
  public:
    virtual ~SystemMidi() = default;
    virtual MidiBackend& Midi() = 0;
    virtual TimerPlatform& Timers() = 0;
    // Once the instance is known, before the ports are scanned: names the
    // program's client. False when the system's MIDI service is missing;
    // the program then shows MissingServiceText.
    virtual bool Prepare(const std::string& clientName) = 0;
    // One sentence for the user: which service is missing and how to get it.
    // Only the backend knows what its service is called.
    virtual std::string MissingServiceText() const = 0;
    // The window heard that devices came or went (WM_DEVICECHANGE). Nothing
    // to do where the backend hears of changes itself.
    virtual void NotifyDeviceChange() = 0;
};

std::unique_ptr<SystemMidi> MakeSystemMidi(const SystemMidiOptions& options = {});

}  // namespace updater::midi
