// Four identity bytes that the worker writes and the timer thread reads: kept
// in one atomic word so that a reader never sees half of an update.
#pragma once

#include <atomic>
#include <cstdint>

#include "protocol/DeviceConstants.h"

namespace updater {

class SharedIdentity {
  public:
    void Store(const DeviceIdentity& identity) {
        std::uint32_t word = 0;
        for (int i = 3; i >= 0; --i) {
            word = (word << 8) | identity[static_cast<std::size_t>(i)];
        }
        word_.store(word);
    }

    DeviceIdentity Load() const {
        const std::uint32_t word = word_.load();
        return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
    }

  private:
    std::atomic<std::uint32_t> word_{0};
};

}  // namespace updater
