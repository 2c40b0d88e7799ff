// How long the flash keeps the device busy; the reply to an erase or a write
// leaves only after that time. Zero by default.
#pragma once

#include <chrono>
#include <cstddef>

namespace updater::emulator {

struct FlashTiming {
    std::chrono::nanoseconds perErasedSector{0};
    std::chrono::nanoseconds perWrittenByte{0};

    std::chrono::nanoseconds EraseTime(std::size_t sectors) const {
        return perErasedSector * static_cast<long long>(sectors);
    }
    std::chrono::nanoseconds WriteTime(std::size_t bytes) const {
        return perWrittenByte * static_cast<long long>(bytes);
    }
};

}  // namespace updater::emulator
