#include "session/RunWorker.h"

#include <emscripten.h>

#include <utility>

// On the page a run is a task of the page's one thread: it starts from the
// event loop, through an entry of the module's own, so that its waits can set
// its stack aside (midi/RunSuspension.h) and come back to it.

// clang-format off
EM_JS(void, kivu_start_task, (void* task), {
    setTimeout(function() { _updater_web_run_task(task); }, 0);
});
// clang-format on

namespace updater::session {

struct RunWorker::Task {
    std::function<void()> work;
    bool ended = false;
};

RunWorker::~RunWorker() {
    Join();
}

void RunWorker::Start(std::function<void()> work) {
    task_ = std::make_shared<Task>();
    task_->work = std::move(work);
    // The page's timeout holds its own reference until the task has run.
    kivu_start_task(new std::shared_ptr<Task>(task_));
}

bool RunWorker::Joinable() const {
    return task_ != nullptr;
}

void RunWorker::Join() {
    // Nothing can wait here; the session joins only a task that has ended.
    if (task_ && task_->ended) {
        task_.reset();
    }
}

bool RunWorker::Ended() const {
    return !task_ || task_->ended;
}

}  // namespace updater::session

extern "C" EMSCRIPTEN_KEEPALIVE void updater_web_run_task(void* handle) {
    auto* task = static_cast<std::shared_ptr<updater::session::RunWorker::Task>*>(handle);
    (*task)->work();
    (*task)->ended = true;
    delete task;
}
