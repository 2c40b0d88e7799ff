// The thread a session lives on (a window's, a command line's loop, a page's
// one thread): the session hands its work there from the worker and from the
// platform's device-change notices.
#pragma once

#include <chrono>
#include <functional>

namespace updater::session {

class HomeThread {
  public:
    // Any thread: runs `call` on the home thread soon, or after `delay`.
    // Calls may be dropped once the home thread is closing.
    virtual void Post(std::function<void()> call) = 0;
    virtual void PostDelayed(std::chrono::milliseconds delay, std::function<void()> call) = 0;

  protected:
    ~HomeThread() = default;
};

}  // namespace updater::session
