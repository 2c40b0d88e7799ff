// The one emulated device of the process behind the test winmm.dll: the
// emulator's device model on the DLL's ports, set up from the environment,
// plugged in from the first WinMM call on. Its flash and byte counts go to
// the files the test named after each FinishUpdate and each close of the
// output device.
//
// Tests of the DLL's users steer it through the DLL's one extra export,
// kivuTestDevice(command):
//   "unplug"                  the device goes away (its handles then fail)
//   "plug"                    it comes back
//   "unplug-after-bytes N"    it goes away once the host has sent N more bytes
//   "link-rate N"             N bytes per second each way (0: no limit)
//   "send-sysex N [N ...]"    it sends SysEx messages of its own, N bytes each
//                             (N >= 2), back to back with no gap
//   "hold-past-reset N"       a reset keeps pending sends, done N ms later (0: off)
//   "hold-at-unprepare N"     the next unprepare is refused (MIDIERR_STILLPLAYING)
//                             and the header kept N ms, then written into (0: off)
//   "long-error-after N"      the input buffer goes back once with MIM_LONGERROR
//                             before the N-th next message to the host
//   "mode normal|update"      the mode the device is in
//   "write-reports"           flash and counts are written now
// and, as a multi-client MIDI service does:
//   "multi-client on|off"     several handles may open a port at once
//   "input-piece-bytes N"     input in pieces of up to N bytes, each in a
//                             buffer of its own (0: off)
//   "input-when-dry drop|wait" input that finds no buffer added is dropped,
//                             or waits for one (the default)
//   "restart-late-ports N"    a device that comes back is told of at once but
//                             listed only N ms later, with no second notice
// and, to steer the program's buffers:
//   "hold-input-callbacks on|off" returned input buffers' callbacks wait until
//                             off (or a reset, stop, close or unplug)
//   "queued-input-buffers"    answers how many input buffers are added
// It answers 0 when done (or the number asked for), -1 otherwise.
// kivuTestDeviceLateWrites lists the headers written after being held past
// a reset or an unprepare.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "tests/winmm-device/DevicePorts.h"
#include "tests/winmm-device/DeviceSettings.h"
#include "tests/winmm-device/TestTimer.h"

namespace kivu_test_device {

class TestDevice {
  public:
    // Made on first use and never destroyed: its threads are still running
    // while the process ends, when nothing may wait for them.
    static TestDevice& Instance();

    DevicePorts& Ports() { return ports_; }
    TestTimer& Timer() { return timer_; }
    int Control(std::string_view command);
    // From any thread but the device's own: the reports are written once
    // the device has carried out what it received.
    void RequestReports();

  private:
    TestDevice();
    void OnHostMessage(const std::vector<std::uint8_t>& message);
    void RunReports();
    void WriteReports();

    const DeviceSettings settings_;
    TestTimer timer_;
    DevicePorts ports_;
    updater::emulator::EmulatedDevice device_;

    std::mutex reportsMutex_;
    std::condition_variable reportsChanged_;
    std::uint64_t reportsRequested_ = 0;
    std::uint64_t reportsWritten_ = 0;
    std::thread reports_;
};

}  // namespace kivu_test_device
