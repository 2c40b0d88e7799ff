/*
 * Records each operation in an atomic count and a mutex-guarded log, then answers whether its
 * atomic refusal flag is set.
 */
#include "midi/virtual/BusProbes.h"

namespace updater::midi {

bool BusProbes::Record(BusOperation operation) {
    const int index = static_cast<int>(operation);
    counts[index].fetch_add(1);
    {
        std::lock_guard lock(mutex);
        log.push_back(operation);
    }
    return refused[index].load();
}

int BusProbes::Count(BusOperation operation) const {
    return counts[static_cast<int>(operation)].load();
}

std::vector<BusOperation> BusProbes::Log() const {
    std::lock_guard lock(mutex);
    return log;
}

void BusProbes::ClearLog() {
    std::lock_guard lock(mutex);
    // The counts stay as they are, so Count still covers operations cleared here.
    log.clear();
}

void BusProbes::Refuse(BusOperation operation, bool refuse) {
    refused[static_cast<int>(operation)].store(refuse);
}

}  // namespace updater::midi
