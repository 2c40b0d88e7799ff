// Memory the program under test has given back with delete, kept aside while
// a test tracks it: filled with a pattern and never reused, with the moment
// of its release, so that a test can tell whether a driver's late write went
// into memory the program had already released.
#pragma once

namespace updater::midi::winmm {

class ReleasedMemory {
  public:
    ReleasedMemory();   // starts tracking
    ~ReleasedMemory();  // stops; what was kept aside stays kept aside
    ReleasedMemory(const ReleasedMemory&) = delete;
    ReleasedMemory& operator=(const ReleasedMemory&) = delete;

    // Whether `address` lay in a block released before QueryPerformanceCounter
    // showed `counter`.
    bool ReleasedBefore(const void* address, long long counter) const;
    // False when more blocks were released than could be recorded.
    bool Complete() const;
};

}  // namespace updater::midi::winmm
