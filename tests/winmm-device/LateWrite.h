// What the tests' winmm.dll reports of each header it wrote into late,
// after a reset or a refused unprepare had left it with the driver
// (kivuTestDeviceLateWrites).
#pragma once

namespace kivu_test_device {

struct LateWrite {
    const void* header;   // the MIDIHDR written into
    long long counter;    // QueryPerformanceCounter just before the write
};

}  // namespace kivu_test_device
