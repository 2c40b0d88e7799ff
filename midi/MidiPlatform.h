// The platform's MIDI services as one object: both directions, and word of
// devices that appear or disappear. Each backend (the operating system's MIDI
// service, or the in-process virtual bus) implements it; the ports take the
// direction they need by reference.
#pragma once

#include <functional>

#include "midi/MidiInputPlatform.h"
#include "midi/MidiOutputPlatform.h"

namespace updater::midi {

class MidiPlatform : public MidiInputPlatform, public MidiOutputPlatform {
  public:
    using DeviceChangeHandler = std::function<void()>;

    // The handler runs on a platform thread whenever devices were added or
    // removed. The returned id unsubscribes; once UnsubscribeDeviceChange
    // returns, the handler is not called again.
    virtual int SubscribeDeviceChange(DeviceChangeHandler handler) = 0;
    virtual void UnsubscribeDeviceChange(int subscription) = 0;
};

}  // namespace updater::midi
