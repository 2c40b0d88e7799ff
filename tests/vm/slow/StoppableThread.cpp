#include "StoppableThread.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>

namespace vmtest {
namespace {

constexpr int kWakeSignal = SIGUSR2;

void Nothing(int) {}

}  // namespace

void StoppableThread::InstallWakeSignal() {
    struct sigaction action = {};
    action.sa_handler = Nothing;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked call returns EINTR
    sigaction(kWakeSignal, &action, nullptr);
}

void StoppableThread::Start(Body body) {
    Stop();
    stop_ = false;
    done_ = false;
    thread_ = std::thread([this, body = std::move(body)] {
        body(stop_);
        done_ = true;
    });
}

void StoppableThread::Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    while (!done_) {
        pthread_kill(thread_.native_handle(), kWakeSignal);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
}

}  // namespace vmtest
