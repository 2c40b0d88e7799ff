// The driver's callback thread: every MIM_* and MOM_* call of the test
// device runs here, in the order it was posted, never on the caller's thread
// and never while the device's state is locked (a callback may call WinMM
// again, e.g. to add its buffer back).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kivu_test_device {

class CallbackThread {
  public:
    CallbackThread();
    ~CallbackThread();
    CallbackThread(const CallbackThread&) = delete;
    CallbackThread& operator=(const CallbackThread&) = delete;

    // Queues `call`; its number, for WaitDelivered.
    std::uint64_t Post(std::function<void()> call);
    // Returns once call `number` and every one before it has run; at once
    // when called from a callback (which would wait for itself).
    void WaitDelivered(std::uint64_t number);
    bool OnThisThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  private:
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> calls_;
    std::uint64_t posted_ = 0;
    std::uint64_t delivered_ = 0;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the rest exists
};

}  // namespace kivu_test_device
