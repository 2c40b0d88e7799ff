// What the input port needs from the platform's MIDI input service.
#pragma once

#include <cstdint>

#include "midi/MidiDeviceName.h"
#include "midi/MidiHeader.h"

namespace updater::midi {

enum class MidiInHandle : std::uintptr_t { none = 0 };

enum class MidiInEvent : std::uint32_t {
    opened,
    closed,
    shortData,  // param1: the packed message (status, data1 << 8, data2 << 16)
    longData,   // param1: the MidiHeader*, done and its recorded bytes set
    error,
    longError,
};

// Called on a thread of the platform, never on the thread that opened the
// device. `instance` is the value given to OpenInput.
using MidiInCallback = void (*)(MidiInHandle handle, MidiInEvent event, std::uintptr_t instance,
                                std::uintptr_t param1, std::uintptr_t param2);

class MidiInputPlatform {
  public:
    virtual ~MidiInputPlatform() = default;

    virtual int InputDeviceCount() = 0;
    // False (name untouched) when there is no such device.
    virtual bool InputDeviceName(int index, PlatformDeviceName& name) = 0;

    virtual bool OpenInput(int index, MidiInCallback callback, std::uintptr_t instance,
                           MidiInHandle& handle) = 0;
    // Fails while buffers are still added: reset first.
    virtual bool CloseInput(MidiInHandle handle) = 0;
    virtual bool StartInput(MidiInHandle handle) = 0;
    virtual bool StopInput(MidiInHandle handle) = 0;
    // Stops input and hands every added buffer back through the callback,
    // done and with what it holds; those callbacks have finished on return.
    virtual bool ResetInput(MidiInHandle handle) = 0;

    virtual bool PrepareInputBuffer(MidiInHandle handle, MidiHeader& header) = 0;
    // The buffer comes back through the callback as longData once filled.
    virtual bool AddInputBuffer(MidiInHandle handle, MidiHeader& header) = 0;
    // Fails while the platform still holds the buffer.
    virtual bool UnprepareInputBuffer(MidiInHandle handle, MidiHeader& header) = 0;
};

}  // namespace updater::midi
