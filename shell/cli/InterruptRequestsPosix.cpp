/*
 * Blocks the stop signals in the constructing thread and has a watcher thread collect them with
 * sigwait, so the callback runs as ordinary code, not inside a signal handler.
 */
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "shell/cli/InterruptRequests.h"

namespace updater::shell::cli {

namespace {

// The signals that end the program, and the one that ends the watcher.
sigset_t HandledSignals() {
    sigset_t set;
    sigemptyset(&set);
    // SIGUSR1 must be blocked too: its default action would end the whole process.
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
        sigaddset(&set, s);
    }
    return set;
}

std::thread watcher;

}  // namespace

InterruptRequests::InterruptRequests() {
    const sigset_t signals = HandledSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

InterruptRequests::~InterruptRequests() { StopWatching(); }

void InterruptRequests::Watch(std::function<void()> interrupt) {
    // Assigning to a thread that is still joinable would terminate the program.
    StopWatching();
    watcher = std::thread([interrupt = std::move(interrupt)] {
        const sigset_t signals = HandledSignals();
        int received = 0;
        while (sigwait(&signals, &received) == 0 && received != SIGUSR1) {
            interrupt();
        }
    });
}

void InterruptRequests::StopWatching() {
    if (watcher.joinable()) {
        pthread_kill(watcher.native_handle(), SIGUSR1);
        // Waits for a callback under way, so the callback itself must not call this.
        watcher.join();
    }
}

}  // namespace updater::shell::cli
