// The user's requests to stop (Ctrl-C and the like), handed to the run as
// calls on a thread of their own.
#pragma once

#include <functional>

namespace updater::shell::cli {

class InterruptRequests {
  public:
    // Takes the requests over from the system's default handling. Construct
    // it before any other thread starts: on Linux, threads started later
    // inherit the blocked signals, so only the watching thread takes them.
    InterruptRequests();
    ~InterruptRequests();
    InterruptRequests(const InterruptRequests&) = delete;
    InterruptRequests& operator=(const InterruptRequests&) = delete;

    // Calls `interrupt` once for each request until StopWatching returns.
    void Watch(std::function<void()> interrupt);
    void StopWatching();
};

}  // namespace updater::shell::cli
