// The command line as a process, on its emulated device at the real pace:
// Ctrl-C at two phases ends it within a second with the documented status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ChildEnvironment.h"
#include "TempDirectory.h"

namespace updater::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

pid_t StartCli(const std::string& runtimeDir, const std::string& trace, const std::string& output) {
    ChildEnvironment environment(runtimeDir);
    std::string program = KIVU_UPDATER_CLI;
    std::string emulate = "--emulate";
    std::string traceOption = "--trace";
    std::string tracePath = trace;
    char* argv[] = {program.data(), emulate.data(), traceOption.data(), tracePath.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environment.Envp()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string Text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t Lines(const std::string& path) {
    std::ifstream in(path);
    std::size_t count = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++count;
    }
    return count;
}

// Waits up to `limit` for the process to end; its exit status, or -1.
int WaitForExit(pid_t pid, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(5ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST(CliProcess, CtrlCWhileWaitingForTheRestartAndDuringTheTransfer) {
    testing::TempDirectory dir;
    const struct {
        const char* what;
        std::string trace;
        std::string output;
        std::function<bool(const std::string& trace, const std::string& output)> reached;
        int status;
    } cases[] = {
        {"waiting for the restart", dir / "a.txt", dir / "a.out",
         [](const std::string&, const std::string& out) {
             return Text(out).find("Waiting for the device to restart") != std::string::npos;
         },
         5},
        {"during the transfer", dir / "b.txt", dir / "b.out",
         [](const std::string& trace, const std::string&) { return Lines(trace) >= 40; }, 4},
    };
    std::vector<pid_t> pids;
    for (const auto& c : cases) {
        pids.push_back(StartCli(dir.Path(), c.trace, c.output));
        ASSERT_GT(pids.back(), 0);
    }
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const auto& c = cases[i];
        const auto giveUp = Clock::now() + 60s;
        while (!c.reached(c.trace, c.output) && Clock::now() < giveUp) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(c.reached(c.trace, c.output)) << c.what;
        kill(pids[i], SIGINT);
        EXPECT_EQ(WaitForExit(pids[i], 1s), c.status) << c.what;
    }
}

}  // namespace
}  // namespace updater::shell
