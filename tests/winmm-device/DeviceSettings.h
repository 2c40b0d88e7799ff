// What the test sets for its emulated device, through the environment of
// the program under test (a test-only DLL has no other way in):
//   KIVU_TEST_DEVICE_MODE               normal | update (the mode it starts in)
//   KIVU_TEST_DEVICE_FAULTS             faults, in the emulator's --faults syntax
//   KIVU_TEST_DEVICE_FLASH_OUT          file that receives the flash after each
//                                       FinishUpdate and each close of the output
//   KIVU_TEST_DEVICE_FLASH_US_PER_BYTE  flash time per written byte (default 0)
//   KIVU_TEST_DEVICE_LINK_RATE          bytes per second each way (default 75000,
//                                       the built-in USB-MIDI driver's; 0: no limit)
//   KIVU_TEST_DEVICE_UNPLUG_AFTER_BYTES the device is unplugged for good once the
//                                       host has sent this many bytes
//   KIVU_TEST_DEVICE_COUNTS_OUT         file that receives the byte counts, with
//                                       the flash
//   KIVU_TEST_DEVICE_HOLD_PAST_RESET_MS a reset keeps the pending sends and marks
//                                       them done this many ms later
//   KIVU_TEST_DEVICE_LONG_ERROR_AFTER   the input buffer goes back once with
//                                       MIM_LONGERROR after this many messages
// and a multi-client MIDI service's ways (see TestDevice.h):
//   KIVU_TEST_DEVICE_MULTI_CLIENT       on: several handles may open a port
//   KIVU_TEST_DEVICE_RESTART_LATE_PORTS_MS  ports listed this late after a return
//   KIVU_TEST_DEVICE_INPUT_PIECE_BYTES  input in pieces of at most this many bytes
//   KIVU_TEST_DEVICE_INPUT_WHEN_DRY     drop | wait
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "emulator/options/DeviceOptions.h"

namespace kivu_test_device {

inline constexpr double kDefaultBytesPerSecond = 75'000;

struct DeviceSettings {
    updater::emulator::DeviceOptions device;
    double bytesPerSecond = kDefaultBytesPerSecond;
    std::optional<std::uint64_t> unplugAfterBytes;
    std::string countsOutPath;
    std::chrono::milliseconds holdPastReset{0};
    std::optional<std::uint64_t> longErrorAfter;
    bool multiClient = false;
    std::chrono::milliseconds restartLatePorts{0};
    std::size_t inputPieceBytes = 0;
    bool dropInputWhenDry = false;
    std::string error;  // not empty: a setting was not usable
};

DeviceSettings ReadDeviceSettings();

}  // namespace kivu_test_device
