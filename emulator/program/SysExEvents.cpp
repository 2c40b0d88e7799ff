/*
 * Splits a message into views of the caller's bytes without copying them, so the message must
 * outlive the pieces.
 */
#include "emulator/program/SysExEvents.h"

#include <algorithm>

namespace updater::emulator {

std::vector<std::span<const std::uint8_t>> CutIntoEvents(std::span<const std::uint8_t> message,
                                                         std::size_t maxBytes) {
    std::vector<std::span<const std::uint8_t>> events;
    // A step of 0 would never advance the loop below.
    if (maxBytes == 0) {
        return events;
    }
    for (std::size_t offset = 0; offset < message.size(); offset += maxBytes) {
        // 600 bytes cut at 256 give 256, 256 and 88.
        events.push_back(message.subspan(offset, std::min(maxBytes, message.size() - offset)));
    }
    return events;
}

}  // namespace updater::emulator
