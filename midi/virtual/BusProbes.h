// What tests see of the virtual bus: each operation that reached it, counted
// and logged, and any kind of them made to fail.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "midi/virtual/BusOperation.h"

namespace updater::midi {

class BusProbes {
  public:
    int Count(BusOperation operation) const;
    std::vector<BusOperation> Log() const;
    void ClearLog();
    // Refused operations are still counted and logged, and fail.
    void Refuse(BusOperation operation, bool refuse = true);

  protected:
    ~BusProbes() = default;
    // Counts and logs the operation; true when it is to be refused.
    bool Record(BusOperation operation);

  private:
    mutable std::mutex mutex;  // the log
    std::vector<BusOperation> log;
    std::array<std::atomic<int>, kBusOperationCount> counts{};
    std::array<std::atomic<bool>, kBusOperationCount> refused{};
};

}  // namespace updater::midi
