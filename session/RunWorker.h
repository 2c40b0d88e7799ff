// Where an update run's worker goes: a thread of its own, or on a web page a
// task of the page's one thread, whose waits give the thread back to the page.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace updater::session {

class RunWorker {
  public:
    RunWorker() = default;
    ~RunWorker();
    RunWorker(const RunWorker&) = delete;
    RunWorker& operator=(const RunWorker&) = delete;

    // Starts `work`; the previous one must have been joined.
    void Start(std::function<void()> work);
    // True from Start until Join.
    bool Joinable() const;
    // Waits for the work to end. On a page nothing can wait: the work must
    // have ended (Ended), as it has once it posted its end to the window.
    void Join();
    // The work has returned (or none was started).
    bool Ended() const;

    // The work and whether it has returned; the page's task entry runs it.
    struct Task;

  private:
    std::thread thread_;
    std::shared_ptr<Task> task_;
};

}  // namespace updater::session
