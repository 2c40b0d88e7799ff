// One thread of the virtual bus: runs jobs one at a time in the order they
// were posted, each no earlier than its due time. One lane per direction keeps
// messages in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace updater::midi {

class BusLane {
  public:
    using Clock = std::chrono::steady_clock;
    using Job = std::function<void()>;

    BusLane();
    ~BusLane();  // jobs still waiting are dropped
    BusLane(const BusLane&) = delete;
    BusLane& operator=(const BusLane&) = delete;

    // Runs after every job posted before it, and not before `due`.
    void Post(Clock::time_point due, Job job);
    // Runs ahead of the waiting jobs (after the one running now) and returns
    // once it has run; on the lane's own thread it runs at once.
    void RunUrgent(Job job);
    // Returns once every job posted before the call has run.
    void WaitIdle();
    bool IsLaneThread() const { return std::this_thread::get_id() == thread.get_id(); }

  private:
    struct Entry {
        Clock::time_point due;
        Job job;
    };

    void Run();

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::deque<Entry> jobs;
    bool stopping = false;
    std::thread thread;  // last: starts once the rest is built
};

}  // namespace updater::midi
