// Everything an update run works with, handed to the worker by whoever starts
// it (the dialog, the command line, a test).
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "PackageResource.h"
#include "midi/MidiOutPort.h"
#include "update/ProgramStorage.h"
#include "update/UpdateTiming.h"
#include "update/UpdateContext.h"

namespace updater {

using PackageLookup = std::function<std::span<const std::uint8_t>()>;

struct UpdateSession {
    UpdateContext& context;
    midi::MidiOutPort& midiOut;
    ProgramStorage& storage;
    UpdateTiming timing = updateTiming;
    // Where the firmware package comes from: the program's own resource.
    PackageLookup findPackage = FindPackageResource;

    std::uint8_t DeviceIdByte() const { return storage.activeIdentity.Load()[0]; }
};

}  // namespace updater
