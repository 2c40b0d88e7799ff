// Everything an update run works with, handed to the worker by whoever starts
// it (a session, a test).
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "PackageResource.h"
#include "midi/MidiOutPort.h"
#include "update/ProgramStorage.h"
#include "update/RunObserver.h"
#include "update/UpdateContext.h"
#include "update/UpdateTiming.h"

namespace updater {

using PackageLookup = std::function<std::span<const std::uint8_t>()>;

struct RunSetup {
    UpdateContext& context;
    RunObserver& observer;
    midi::MidiOutPort& midiOut;
    ProgramStorage& storage;
    UpdateTiming timing = updateTiming;
    // Where the firmware package comes from: the program's own resource.
    PackageLookup findPackage = FindPackageResource;
    // Stop before StartUpdate: the device is asked everything an update asks
    // first, and nothing is erased or written.
    bool checkOnly = false;
    // A send that finds the device removed (not refused, not unanswered)
    // counts as unanswered at once, and a block is not sent again: the run
    // reaches the ending its sends would have reached, without waiting them
    // out. Off, every send and wait runs its full course.
    bool endWhenDeviceGone = false;

    std::uint8_t DeviceIdByte() const { return storage.activeIdentity.Load()[0]; }
};

}  // namespace updater
