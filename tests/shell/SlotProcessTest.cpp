// Copies of the program started at the same moment share the 20 slots.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ChildEnvironment.h"
#include "TempDirectory.h"

namespace updater::shell {
namespace {

// Far above what a probe needs: only a hung probe runs into it.
constexpr std::chrono::milliseconds answerLimit{30'000};

// One running slot_claim_probe with a pipe to each of its standard streams.
class Probe {
  public:
    explicit Probe(const std::string& runtimeDir) {
        int in[2];
        int out[2];
        // Close-on-exec, so that no later probe keeps another's pipe open.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        ChildEnvironment environment(runtimeDir);
        char* argv[] = {const_cast<char*>(SLOT_CLAIM_PROBE), nullptr};
        if (posix_spawn(&pid_, SLOT_CLAIM_PROBE, &actions, nullptr, argv, environment.Envp()) !=
            0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toProbe_ = fdopen(in[1], "w");
        fromProbe_ = out[0];
    }
    ~Probe() { End(); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool Started() const { return pid_ > 0 && toProbe_ != nullptr && fromProbe_ >= 0; }
    void Go() {
        std::fputs("go\n", toProbe_);
        std::fflush(toProbe_);
    }
    // Its line, or "(no answer)" when none came in time.
    std::string Answer() {
        std::string answer;
        if (fromProbe_ < 0 || !ReadLine(fromProbe_, answer, answerLimit)) {
            return "(no answer)";
        }
        return answer;
    }
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
        }
        End();
    }
    // Closes its input, so it ends and its slot goes free; waits for it.
    void End() {
        if (toProbe_ != nullptr) {
            std::fclose(toProbe_);
            toProbe_ = nullptr;
        }
        if (pid_ > 0) {
            WaitForExit(pid_, answerLimit);
            pid_ = -1;
        }
        if (fromProbe_ >= 0) {
            close(fromProbe_);
            fromProbe_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    FILE* toProbe_ = nullptr;
    int fromProbe_ = -1;
};

TEST(SlotProcesses, TwentyOneCopiesAtOnceGetTwentySlotsAndOneRefusal) {
    testing::TempDirectory runtime;
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < 21; ++i) {
        probes.push_back(std::make_unique<Probe>(runtime.Path()));
        ASSERT_TRUE(probes.back()->Started());
    }
    for (auto& probe : probes) {
        probe->Go();  // all claim at about the same moment
    }
    std::set<std::string> slots;
    int refusals = 0;
    Probe* slotOne = nullptr;
    for (auto& probe : probes) {
        const std::string answer = probe->Answer();
        if (answer == "refused") {
            ++refusals;
        } else {
            EXPECT_TRUE(slots.insert(answer).second) << "slot given twice: " << answer;
            if (answer == "slot 1") {
                slotOne = probe.get();
            }
        }
    }
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(slots.size(), 20u);
    for (int n = 1; n <= 20; ++n) {
        EXPECT_EQ(slots.count("slot " + std::to_string(n)), 1u) << n;
    }

    ASSERT_NE(slotOne, nullptr);
    slotOne->End();
    Probe next(runtime.Path());
    ASSERT_TRUE(next.Started());
    next.Go();
    EXPECT_EQ(next.Answer(), "slot 1");
}

TEST(SlotProcesses, ASlotIsFreedWhenItsHolderIsKilled) {
    testing::TempDirectory runtime;
    Probe first(runtime.Path());
    first.Go();
    ASSERT_EQ(first.Answer(), "slot 1");
    Probe second(runtime.Path());
    second.Go();
    EXPECT_EQ(second.Answer(), "slot 2");
    first.Kill();
    Probe third(runtime.Path());
    third.Go();
    EXPECT_EQ(third.Answer(), "slot 1");
}

}  // namespace
}  // namespace updater::shell
