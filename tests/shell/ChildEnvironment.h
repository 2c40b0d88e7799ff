// What a test needs around a child process: the environment to start it in
// (this process's own, with XDG_RUNTIME_DIR pointing at the test's private
// runtime directory), and waits on it that end, so that a hung child fails
// its test instead of hanging the suite.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace updater::shell {

class ChildEnvironment {
  public:
    explicit ChildEnvironment(const std::string& runtimeDir) {
        const std::string key = "XDG_RUNTIME_DIR=";
        entries_.push_back(key + runtimeDir);
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind(key, 0) != 0) entries_.emplace_back(*e);
        }
        for (auto& e : entries_) pointers_.push_back(e.data());
        pointers_.push_back(nullptr);
    }
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    // For posix_spawn: valid while this object lives.
    char** Envp() { return pointers_.data(); }

  private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

// Waits up to `limit` for the child to end: its exit status (128 + the
// signal when one ended it), or -1 when it had to be killed.
inline int WaitForExit(pid_t pid, std::chrono::steady_clock::duration limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Reads from `fd` up to and without the next newline, waiting at most
// `limit` in all; false when the time ran out or the pipe ended first.
inline bool ReadLine(int fd, std::string& line, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    line.clear();
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return false;
        }
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        line += c;
    }
}

}  // namespace updater::shell
