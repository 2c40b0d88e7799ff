// Calls from other threads onto the window's thread. A synchronous call
// completes before its caller goes on; once the window is closing, calls
// return at once and nothing posted runs any more, so the closing thread can
// wait for those other threads without a deadlock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/DialogView.h"

namespace updater::shell {

class WindowCalls {
  public:
    // Constructed on the window's thread.
    explicit WindowCalls(DialogView& view);
    WindowCalls(const WindowCalls&) = delete;
    WindowCalls& operator=(const WindowCalls&) = delete;

    // Runs `call` on the window's thread and waits until it has run. On the
    // window's thread itself it runs directly. Returns false, without
    // waiting, once Close was called; `call` then does not run or its end is
    // not awaited, so it must hold copies of what it uses.
    bool Call(const std::function<void()>& call);

    // Runs `call` on the window's thread later, unless closed by then.
    void Post(std::function<void()> call);
    void PostDelayed(std::chrono::milliseconds delay, std::function<void()> call);

    // Window's thread: releases every waiting caller and drops what is queued.
    void Close();
    bool Closed() const;

    bool OnWindowThread() const { return std::this_thread::get_id() == windowThread_; }

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
    };
    std::function<void()> Guarded(std::function<void()> call) const;

    DialogView& view_;
    std::thread::id windowThread_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace updater::shell
