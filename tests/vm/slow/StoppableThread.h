// A thread whose blocking system calls a stop breaks off: it is sent a signal
// whose handler does nothing and restarts no call. The signal is sent again
// and again until the thread has ended, since one that lands just before the
// thread blocks would be missed.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace vmtest {

class StoppableThread {
  public:
    using Body = std::function<void(const std::atomic<bool>& stop)>;

    // Once, before any thread starts.
    static void InstallWakeSignal();

    StoppableThread() = default;
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;
    ~StoppableThread() { Stop(); }

    void Start(Body body);
    // Not from the thread itself.
    void Stop();
    bool Running() const { return thread_.joinable(); }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace vmtest
