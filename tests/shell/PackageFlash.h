// What a complete update of a package leaves in the device's flash.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "FirmwarePackage.h"
#include "UpdatePlan.h"
#include "emulator/EmulatedDevice.h"

namespace updater::shell::testing {

// True when every write row of `package` is found in the device's flash.
inline bool FlashHoldsPackage(const emulator::EmulatedDevice& device,
                              std::span<const std::uint8_t> package) {
    std::vector<std::uint8_t> image(package.begin(), package.end());
    FirmwarePackage parser;
    if (parser.parse(image.data(), image.size(), MakePackageExpectations({})) != packageValid) {
        return false;
    }
    UpdatePlan plan{};
    buildUpdatePlan(parser.getSections(), plan);
    int writes = 0;
    for (const PlanStep& row : plan) {
        if (row.kind != planStepWrite) {
            continue;
        }
        ++writes;
        std::vector<std::uint8_t> expected(row.flashLength, 0);
        for (std::uint32_t i = 0; i < row.flashLength && row.imageOffset + i < image.size(); ++i) {
            expected[i] = image[row.imageOffset + i];
        }
        if (device.ReadFlash(row.flashAddress, row.flashLength) != expected) {
            return false;
        }
    }
    return writes > 0;
}

}  // namespace updater::shell::testing
