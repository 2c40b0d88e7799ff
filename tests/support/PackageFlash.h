// What a complete update of a package leaves in the device's flash, taken
// from the package's layout as literal offsets, lengths and flash addresses,
// not from the parser and plan that the update itself uses.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "emulator/EmulatedDevice.h"

namespace updater::testing {

// One section payload in the package and where the update writes it.
struct PayloadPlacement {
    std::uint32_t packageOffset = 0;  // of the first payload byte
    std::uint32_t length = 0;         // the flash length written
    std::uint32_t flashAddress = 0;
};

// The embedded package: INFO's payload at 512, MAIN's at 4,864.
inline constexpr PayloadPlacement embeddedInfoPayload{512, 4'096, 0x149000};
inline constexpr PayloadPlacement embeddedMainPayload{4'864, 921'600, 0x68000};
inline const std::vector<PayloadPlacement> embeddedPackageLayout = {embeddedInfoPayload,
                                                                    embeddedMainPayload};

// One flash range and the bytes a complete update leaves there.
struct FlashRange {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

// The ranges of `layout` filled from `package`; past the package's end the
// run reads the zeros of its image buffer.
inline std::vector<FlashRange> ExpectedFlash(std::span<const std::uint8_t> package,
                                             const std::vector<PayloadPlacement>& layout) {
    std::vector<FlashRange> ranges;
    for (const PayloadPlacement& p : layout) {
        FlashRange range{p.flashAddress, std::vector<std::uint8_t>(p.length, 0)};
        if (p.packageOffset < package.size()) {
            const std::size_t available =
                std::min<std::size_t>(p.length, package.size() - p.packageOffset);
            std::copy_n(package.begin() + p.packageOffset, available, range.bytes.begin());
        }
        ranges.push_back(std::move(range));
    }
    return ranges;
}

inline bool FlashHolds(const emulator::EmulatedDevice& device,
                       const std::vector<FlashRange>& ranges) {
    return !ranges.empty() && std::all_of(ranges.begin(), ranges.end(), [&](const FlashRange& r) {
        return device.ReadFlash(r.address, r.bytes.size()) == std::optional(r.bytes);
    });
}

// True when the device's flash holds `package`, laid out as `layout` says.
inline bool FlashHoldsPackage(const emulator::EmulatedDevice& device,
                              std::span<const std::uint8_t> package,
                              const std::vector<PayloadPlacement>& layout = embeddedPackageLayout) {
    return FlashHolds(device, ExpectedFlash(package, layout));
}

}  // namespace updater::testing
