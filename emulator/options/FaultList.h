// The --faults list: faults for the emulated device, written as
// KIND#N:ACTION items separated by commas, e.g.
//   erase#1:refuse=5,write#3:corrupt-data,identity#1:delay=200
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/FaultPlan.h"

namespace updater::emulator {

inline constexpr std::size_t maxFaultCount = 64;
inline constexpr std::uint32_t maxFaultOccurrence = 1'000'000;
inline constexpr std::uint32_t maxFaultMilliseconds = 600'000;

// A fault's item may name one device of several first, as "2:write#3:drop";
// without it the fault is every device's.
inline constexpr int maxFaultDevice = 20;

struct FaultList {
    std::vector<Fault> faults;
    std::vector<int> devices;  // for each fault: the device it is for, 0 for every one
    std::string error;  // not empty: the list was not usable, and `faults` is empty
};

FaultList ParseFaultList(std::string_view text);

}  // namespace updater::emulator
