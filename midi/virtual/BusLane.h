// One thread of the virtual bus: runs jobs one at a time in the order they
// were posted, each no earlier than its due time. One lane per direction keeps
// messages in order.
//
// A thread may also claim an idle lane and run its next job itself: a reply
// then reaches the host without waking the lane's thread, a hand-off that
// costs more than a short message's time on a fast link. Jobs posted while
// a claim is held wait for it, so order is kept either way.
#pragma once

#include <atomic>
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
    // The lane's own thread, or the thread holding a claim on it.
    bool IsLaneThread() const;

    // True, and the lane held for the calling thread, when nothing is queued
    // or running; the holder must then call RunClaimed.
    bool TryClaim();
    // Runs `job` on the calling thread no earlier than `due`, then lets the
    // lane go on with what was posted meanwhile.
    void RunClaimed(Clock::time_point due, Job job);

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
    bool running = false;  // the lane's thread runs a job now
    bool claimed = false;
    std::atomic<std::thread::id> claimer{};
    std::thread thread;  // last: starts once the rest is built
};

}  // namespace updater::midi
