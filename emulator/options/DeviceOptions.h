// The options that shape an emulated device, read the same way by every
// program that runs one:
//   --normal-mode | --update-mode   the mode it starts in
//   --flash-us-per-byte N           flash time per written byte
//   --faults LIST                   faults to inject (FaultList.h)
//   --flash-out FILE                where its flash goes at the end
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/DeviceModel.h"
#include "emulator/FaultPlan.h"

namespace updater::emulator {

inline constexpr std::uint32_t maxFlashMicrosecondsPerByte = 1'000;
// The cable's speed, bytes/s; 0 means no link delay at all.
inline constexpr std::uint32_t maxLinkBytesPerSecond = 10'000'000;
// Longer than any path or fault list these options take.
inline constexpr std::size_t maxOptionValueLength = 4096;

struct DeviceOptions {
    DeviceMode startMode = DeviceMode::normal;
    std::chrono::microseconds flashTimePerByte{1};
    std::vector<Fault> faults;  // aimed from the device's first message on
    std::vector<int> faultDevices;  // for each fault: its device (1..20), 0 for every one
    std::string flashOutPath;   // empty: not written
};

class DeviceOptionReader {
  public:
    static bool IsDeviceOption(const std::string& argument);
    // Whether that option takes the next argument as its value.
    static bool TakesValue(const std::string& argument);

    // Reads the option at `arguments[index]` (one IsDeviceOption accepts)
    // and its value, if it has one, leaving `index` on the last argument
    // used. Returns the reason when it is not usable, else empty.
    std::string Read(const std::vector<std::string>& arguments, std::size_t& index);

    // Once every argument is read: the reason when the options given
    // contradict each other, else empty.
    std::string Check() const;

    // The options given, in order: e.g. to say which one needs another.
    const std::vector<std::string>& Given() const { return given_; }
    const DeviceOptions& Options() const { return options_; }

  private:
    bool WasGiven(const std::string& option) const;

    DeviceOptions options_;
    std::vector<std::string> given_;
};

}  // namespace updater::emulator
