#include "shell/WindowCalls.h"

#include <utility>

namespace updater::shell {

WindowCalls::WindowCalls(DialogView& view)
    : view_(view), windowThread_(std::this_thread::get_id()), shared_(std::make_shared<Shared>()) {}

std::function<void()> WindowCalls::Guarded(std::function<void()> call) const {
    // The check and the call both run on the window's thread, as does Close,
    // so a call that passed the check cannot meet a finished Close.
    return [shared = shared_, call = std::move(call)] {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->closed) {
                return;
            }
        }
        call();
    };
}

bool WindowCalls::Call(const std::function<void()>& call) {
    if (OnWindowThread()) {
        if (Closed()) {
            return false;
        }
        call();
        return true;
    }
    auto done = std::make_shared<bool>(false);
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closed) {
            return false;
        }
    }
    // `call` is copied: a caller released by Close may return while the
    // window's thread is still inside it (an error box being closed).
    view_.Post(Guarded([shared = shared_, done, call] {
        call();
        {
            std::lock_guard lock(shared->mutex);
            *done = true;
        }
        shared->changed.notify_all();
    }));
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return *done || shared_->closed; });
    return *done;
}

void WindowCalls::Post(std::function<void()> call) {
    view_.Post(Guarded(std::move(call)));
}

void WindowCalls::PostDelayed(std::chrono::milliseconds delay, std::function<void()> call) {
    view_.PostDelayed(delay, Guarded(std::move(call)));
}

void WindowCalls::Close() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
    }
    shared_->changed.notify_all();
}

bool WindowCalls::Closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->closed;
}

}  // namespace updater::shell
