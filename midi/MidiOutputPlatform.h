// What the output port needs from the platform's MIDI output service.
#pragma once

#include <cstdint>

#include "midi/MidiDeviceName.h"
#include "midi/MidiHeader.h"

namespace updater::midi {

enum class MidiOutHandle : std::uintptr_t { none = 0 };

class MidiOutputPlatform {
  public:
    virtual ~MidiOutputPlatform() = default;

    virtual int OutputDeviceCount() = 0;
    // False (name untouched) when there is no such device.
    virtual bool OutputDeviceName(int index, PlatformDeviceName& name) = 0;

    // Opens without a callback: completion is seen through the done flag.
    virtual bool OpenOutput(int index, MidiOutHandle& handle) = 0;
    virtual bool CloseOutput(MidiOutHandle handle) = 0;
    // Abandons every send in progress on the handle: each header is marked
    // done and released by the platform before this returns.
    virtual bool ResetOutput(MidiOutHandle handle) = 0;

    virtual bool PrepareOutputBuffer(MidiOutHandle handle, MidiHeader& header) = 0;
    // Accepts the bufferLength bytes at data; sets the done flag from a
    // platform thread once the whole message has left.
    virtual bool SendLongMessage(MidiOutHandle handle, MidiHeader& header) = 0;
    // Fails while the platform still holds the buffer.
    virtual bool UnprepareOutputBuffer(MidiOutHandle handle, MidiHeader& header) = 0;
};

}  // namespace updater::midi
