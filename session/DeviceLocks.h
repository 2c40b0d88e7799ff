// Keeps two of our copies off one device. A session takes the lock named
// after its output port before it opens the device's ports, and holds it for
// as long as they are open. Where the system lets several programs open one
// port (Windows' multi-client MIDI service, a browser's tabs), this is what
// refuses the second copy; other programs are not kept out.
#pragma once

#include <memory>
#include <string>

namespace updater::session {

// Held until destroyed.
class DeviceLock {
  public:
    virtual ~DeviceLock() = default;
};

class DeviceLocks {
  public:
    virtual ~DeviceLocks() = default;
    // Null when a copy of ours, this one included, holds the device whose
    // output port is named `outputName`, or when no lock can be had for it.
    virtual std::unique_ptr<DeviceLock> TryLock(const std::string& outputName) = 0;
};

}  // namespace updater::session
