// A minimal event loop for front-ends without a toolkit (the command line,
// and the fake window of the tests): calls posted from any thread run in
// order on the thread that runs the loop; delayed calls run once due.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace updater::shell {

class EventLoop {
  public:
    using Clock = std::chrono::steady_clock;

    void Post(std::function<void()> call);
    void PostDelayed(std::chrono::milliseconds delay, std::function<void()> call);

    // Runs calls until Quit, or until `done` holds (checked before each wait)
    // or `limit` has passed. Returns whether it ended by Quit or `done`.
    bool Run(const std::function<bool()>& done = {},
             std::chrono::milliseconds limit = std::chrono::hours(24 * 365));
    // Any thread: makes the running (or the next) Run return.
    void Quit();

  private:
    bool RunOne(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> ready_;
    // Delayed calls by due time, then by the order they were posted.
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> delayed_;
    std::uint64_t nextSequence_ = 0;
    bool quit_ = false;
};

}  // namespace updater::shell
