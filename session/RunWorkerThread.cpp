/*
 * Runs the work on a std::thread and shares a flag with it that Ended can read without waiting.
 */
#include "session/RunWorker.h"

#include <atomic>
#include <utility>

namespace updater::session {

struct RunWorker::Task {
    std::atomic<bool> ended{false};
};

// Destroying a std::thread that is still joinable would terminate the program.
RunWorker::~RunWorker() {
    Join();
}

void RunWorker::Start(std::function<void()> work) {
    task_ = std::make_shared<Task>();
    thread_ = std::thread([task = task_, work = std::move(work)] {
        work();
        // Set after the work returns; the thread still has to be joined.
        task->ended.store(true);
    });
}

bool RunWorker::Joinable() const {
    return thread_.joinable();
}

void RunWorker::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool RunWorker::Ended() const {
    return !task_ || task_->ended.load();
}

}  // namespace updater::session
