// What the tests' winmm.dll reports of each header it marked done late,
// after a reset had left it with the driver (kivuTestDeviceLateWrites).
#pragma once

namespace kivu_test_device {

struct LateWrite {
    const void* header;   // the MIDIHDR written into
    long long counter;    // QueryPerformanceCounter just before the write
};

}  // namespace kivu_test_device
