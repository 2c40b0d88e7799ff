#include "midi/virtual/LinkSchedule.h"

#include <algorithm>

namespace updater::midi {

LinkSchedule::Clock::time_point LinkSchedule::Schedule(Wire& wire, std::size_t bytes) {
    const Clock::time_point start = std::max(Clock::now(), wire.freeAt);
    Clock::duration onWire{0};
    if (link.bytesPerSecond > 0) {
        onWire = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) / link.bytesPerSecond));
    }
    wire.freeAt = start + onWire;
    // Never before the previous message: a shorter latency set meanwhile
    // must not let a later message overtake an earlier one.
    wire.lastDue = std::max(wire.freeAt + link.latency, wire.lastDue);
    return wire.lastDue;
}

}  // namespace updater::midi
