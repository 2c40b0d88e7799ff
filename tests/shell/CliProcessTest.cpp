// The command line as a process, on its emulated device at the real pace:
// what it prints and how it ends, Ctrl-C at two phases, and the flash it
// leaves in its --flash-out file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildEnvironment.h"
#include "PackageFlash.h"
#include "PackageResource.h"
#include "TempDirectory.h"
#include "emulator/OldFirmware.h"

namespace updater::shell {
namespace {

using namespace std::chrono_literals;
using emulator::OldFirmwareImage;
using Clock = std::chrono::steady_clock;

// Far above any run here: only a hung child runs into it.
constexpr auto processLimit = 120s;

// Starts the program with `args`, its standard output and error set up by
// `actions`; the pid, or -1.
pid_t SpawnCli(const std::vector<std::string>& args, const std::string& runtimeDir,
               posix_spawn_file_actions_t& actions) {
    ChildEnvironment environment(runtimeDir);
    std::vector<std::string> words = {KIVU_UPDATER_CLI};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, KIVU_UPDATER_CLI, &actions, nullptr, argv.data(), environment.Envp()) !=
        0) {
        pid = -1;
    }
    return pid;
}

// Starts the program with `args`, its standard output and error going to
// files; the pid, or -1.
pid_t StartCli(const std::vector<std::string>& args, const std::string& runtimeDir,
               const std::string& output, const std::string& errors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const pid_t pid = SpawnCli(args, runtimeDir, actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string Text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t Lines(const std::string& path) {
    const std::string text = Text(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Waits up to `limit` for `condition`; whether it came true.
bool WaitFor(const std::function<bool()>& condition, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A --faults list that refuses the first seven erases: the run ends with an
// error before anything is erased.
std::string SevenEraseRefusals() {
    std::string faults;
    for (int n = 1; n <= 7; ++n) {
        faults += (n > 1 ? ",erase#" : "erase#") + std::to_string(n) + ":refuse=5";
    }
    return faults;
}

// All 20 instance slots held, as 20 running copies would hold them.
class AllSlotsHeld {
  public:
    explicit AllSlotsHeld(const std::string& runtimeDir) {
        for (int n = 1; n <= 20; ++n) {
            std::string title = "KIVU RX-14 Tandem System v1.20 Updater";
            if (n > 1) {
                title += " (" + std::to_string(n) + ")";
            }
            const int fd =
                open((runtimeDir + "/" + title).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
                fds_.push_back(fd);
            } else if (fd >= 0) {
                close(fd);
            }
        }
    }
    ~AllSlotsHeld() {
        for (const int fd : fds_) {
            close(fd);
        }
    }
    AllSlotsHeld(const AllSlotsHeld&) = delete;
    AllSlotsHeld& operator=(const AllSlotsHeld&) = delete;

    bool AllHeld() const { return fds_.size() == 20; }

  private:
    std::vector<int> fds_;
};

TEST(CliProcess, ListHelpAndTheRefusalsEndWithTheirStatus) {
    testing::TempDirectory dir;
    const std::string flashOut = dir / "flash.bin";
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool holdAllSlots;
        int status;
        const char* output;  // found in standard output
        const char* errors;  // found in standard error; "" when it must stay empty
    } cases[] = {
        {"help", {"--help"}, false, 0, "  --faults LIST", ""},
        {"list", {"--emulate", "--list"}, false, 0,
         "MIDI IN ports:\n  0  KIVU RX Tandem Series\nMIDI OUT ports:\n  0  KIVU RX Tandem "
         "Series\n",
         ""},
        {"an emulation option without --emulate", {"--faults", "write#1:drop"}, false, 2, "",
         "--faults needs --emulate"},
        {"a malformed fault list", {"--emulate", "--faults", "erase#1:corrupt-data"}, false, 2, "",
         "--faults item 1 \"erase#1:corrupt-data\": corrupt-data is for write only"},
        {"a trace that cannot be written", {"--emulate", "--trace", dir / "none/trace.txt"}, false,
         2, "", "cannot write the trace to "},
        {"a flash file that cannot be written", {"--emulate", "--flash-out", dir.Path()}, false,
         2, "", "cannot write the flash to "},
        {"every slot taken", {"--emulate", "--flash-out", flashOut}, true, 6, "",
         "It is forbidden to launch more than 20 instance of this application.\n"},
        // The trace would be written over the flash, or the flash over the trace.
        {"a trace and a flash file of one name",
         {"--emulate", "--trace", dir / "same.bin", "--flash-out", dir / "same.bin"}, false, 2, "",
         "--trace and --flash-out name the same file"},
        {"a trace and a flash file of one name written two ways",
         {"--emulate", "--trace", dir / "sub/../same.bin", "--flash-out", dir / "./same.bin"},
         false, 2, "", "--trace and --flash-out name the same file"},
        {"a trace and a flash file that are one file by two hard links",
         {"--emulate", "--trace", dir / "linked-b", "--flash-out", dir / "linked-a"}, false, 2, "",
         "--trace and --flash-out name the same file"},
    };
    std::filesystem::create_directory(dir / "sub");
    std::ofstream(dir / "linked-a").put('x');
    ASSERT_EQ(link((dir / "linked-a").c_str(), (dir / "linked-b").c_str()), 0);
    for (const auto& c : cases) {
        testing::TempDirectory runtime;
        std::unique_ptr<AllSlotsHeld> slots;
        if (c.holdAllSlots) {
            slots = std::make_unique<AllSlotsHeld>(runtime.Path());
            ASSERT_TRUE(slots->AllHeld()) << c.what;
        }
        const pid_t pid = StartCli(c.args, runtime.Path(), dir / "out.txt", dir / "err.txt");
        ASSERT_GT(pid, 0) << c.what;
        EXPECT_EQ(WaitForExit(pid, processLimit), c.status) << c.what;
        const std::string output = Text(dir / "out.txt");
        const std::string errors = Text(dir / "err.txt");
        EXPECT_NE(output.find(c.output), std::string::npos) << c.what << ":\n" << output;
        if (*c.errors == '\0') {
            EXPECT_EQ(errors, "") << c.what;
        } else {
            EXPECT_NE(errors.find(c.errors), std::string::npos) << c.what << ":\n" << errors;
        }
    }
    // The device was never plugged in: its flash is the old firmware.
    EXPECT_EQ(Bytes(flashOut), OldFirmwareImage());
}

// Without --emulate the program works on the ALSA sequencer; on a machine
// without one (as where the suite usually runs) it says what is missing and
// how to get it, and ends as when the device is not found.
TEST(CliProcess, WithoutASequencerSaysSoAndEndsWithTheNoPortStatus) {
    if (access("/dev/snd/seq", F_OK) == 0) {
        GTEST_SKIP() << "this machine has a sequencer";
    }
    testing::TempDirectory dir;
    const std::vector<std::vector<std::string>> runs = {{"--list"}, {}, {"--in", "0", "--out", "0"}};
    for (const auto& args : runs) {
        testing::TempDirectory runtime;
        const pid_t pid = StartCli(args, runtime.Path(), dir / "out.txt", dir / "err.txt");
        ASSERT_GT(pid, 0);
        EXPECT_EQ(WaitForExit(pid, processLimit), 3) << args.size();
        EXPECT_EQ(Text(dir / "out.txt"), "") << args.size();
        EXPECT_EQ(Text(dir / "err.txt"),
                  "kivu-updater-cli: This computer has no ALSA sequencer (/dev/snd/seq): load the "
                  "snd-seq kernel module (for example \"sudo modprobe snd-seq\") and try again.\n")
            << args.size();
    }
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
    std::vector<std::unique_ptr<testing::TempDirectory>> runtimes;
    std::vector<pid_t> pids;
    for (const auto& c : cases) {
        runtimes.push_back(std::make_unique<testing::TempDirectory>());
        pids.push_back(StartCli({"--emulate", "--trace", c.trace}, runtimes.back()->Path(),
                                c.output, c.output + ".err"));
        ASSERT_GT(pids.back(), 0);
    }
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_TRUE(WaitFor([&] { return c.reached(c.trace, c.output); }, 60s)) << c.what;
        kill(pids[i], SIGINT);
        EXPECT_EQ(WaitForExit(pids[i], 1s), c.status) << c.what;
    }
}

// Where the embedded package's payloads lie, in the package and in flash.
using updater::testing::PayloadPlacement;
constexpr PayloadPlacement infoPayload = updater::testing::embeddedInfoPayload;
constexpr PayloadPlacement mainPayload = updater::testing::embeddedMainPayload;

std::vector<std::uint8_t> FlashWithPackage() {
    std::vector<std::uint8_t> flash = OldFirmwareImage();
    const std::span<const std::uint8_t> package = FindPackageResource();
    for (const PayloadPlacement& p : {infoPayload, mainPayload}) {
        std::copy_n(package.begin() + static_cast<std::ptrdiff_t>(p.packageOffset), p.length,
                    flash.begin() + p.flashAddress);
    }
    return flash;
}

TEST(CliProcess, TheFlashFileHoldsWhatEachEndingLeft) {
    const std::string sevenRefusals = SevenEraseRefusals();
    testing::TempDirectory dir;
    const struct {
        const char* what;
        std::vector<std::string> faults;
        bool interrupt;  // once the device has had its first message
        int status;
        std::vector<std::uint8_t> flash;
    } cases[] = {
        {"completed", {}, false, 0, FlashWithPackage()},
        {"erase refused 7 times", {"--faults", sevenRefusals}, false, 1, OldFirmwareImage()},
        {"interrupted", {"--faults", "identity#1:drop"}, true, 4, OldFirmwareImage()},
    };
    std::vector<std::unique_ptr<testing::TempDirectory>> runtimes;
    std::vector<pid_t> pids;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = std::to_string(i);
        std::vector<std::string> args = {"--emulate",      "--update-mode",  "--link-rate",
                                         "0",              "--trace",        dir / (name + ".trace"),
                                         "--flash-out",    dir / (name + ".flash")};
        args.insert(args.end(), cases[i].faults.begin(), cases[i].faults.end());
        runtimes.push_back(std::make_unique<testing::TempDirectory>());
        pids.push_back(StartCli(args, runtimes.back()->Path(), dir / (name + ".out"),
                                dir / (name + ".err")));
        ASSERT_GT(pids.back(), 0);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string name = std::to_string(i);
        if (c.interrupt) {
            EXPECT_TRUE(WaitFor([&] { return Lines(dir / (name + ".trace")) >= 1; }, 60s))
                << c.what;
            kill(pids[i], SIGINT);
        }
        EXPECT_EQ(WaitForExit(pids[i], processLimit), c.status)
            << c.what << ":\n" << Text(dir / (name + ".err"));
        const std::vector<std::uint8_t> flash = Bytes(dir / (name + ".flash"));
        ASSERT_EQ(flash.size(), c.flash.size()) << c.what;
        const auto mismatch = std::mismatch(flash.begin(), flash.end(), c.flash.begin());
        EXPECT_TRUE(mismatch.first == flash.end())
            << c.what << ": first difference at 0x" << std::hex
            << (mismatch.first - flash.begin());
    }
}

// Standard output and error into a pipe whose reader goes away after the
// first bytes, as `| head -c 16` would: the run goes on to its own end and
// status, and the flash file is written.
TEST(CliProcess, OutputThatGoesAwayEndsNothing) {
    testing::TempDirectory dir;
    const std::string sevenRefusals = SevenEraseRefusals();
    const struct {
        const char* what;
        std::vector<std::string> faults;
        int status;
        std::vector<std::uint8_t> flash;
    } cases[] = {
        {"completed", {}, 0, FlashWithPackage()},
        // Its error text goes to the closed pipe too.
        {"erase refused 7 times", {"--faults", sevenRefusals}, 1, OldFirmwareImage()},
    };
    for (const auto& c : cases) {
        const std::string flashPath = dir / "flash";
        std::vector<std::string> args = {"--emulate", "--update-mode", "--link-rate", "0",
                                         "--flash-out", flashPath};
        args.insert(args.end(), c.faults.begin(), c.faults.end());
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        testing::TempDirectory runtime;
        const pid_t pid = SpawnCli(args, runtime.Path(), actions);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        ASSERT_GT(pid, 0) << c.what;
        char first[16];
        EXPECT_GT(read(fds[0], first, sizeof first), 0) << c.what;
        close(fds[0]);  // every later write of the program fails

        EXPECT_EQ(WaitForExit(pid, processLimit), c.status) << c.what;
        const std::vector<std::uint8_t> flash = Bytes(flashPath);
        ASSERT_EQ(flash.size(), c.flash.size()) << c.what;
        EXPECT_TRUE(flash == c.flash) << c.what;
    }
}

// A reply far later than the host waits for, and a block the device finds
// corrupt: the command line takes them and runs to an end of its own. How
// the run ends is not settled here.
TEST(CliProcess, ALateReplyAndACorruptBlockAreAcceptedAndRun) {
    testing::TempDirectory dir;
    testing::TempDirectory runtime;
    const pid_t pid = StartCli({"--emulate", "--update-mode", "--link-rate", "0", "--trace",
                                dir / "trace.txt", "--faults",
                                "write#5:delay=2500,write#150:corrupt-data"},
                               runtime.Path(), dir / "out.txt", dir / "err.txt");
    ASSERT_GT(pid, 0);
    const int status = WaitForExit(pid, processLimit);
    EXPECT_TRUE(status == 0 || status == 1) << status << ":\n" << Text(dir / "err.txt");
    EXPECT_EQ(Text(dir / "err.txt").find("see --help"), std::string::npos);
    // The fifth block went out, so the late reply was in play.
    EXPECT_GE(Lines(dir / "trace.txt"), 20u);
}

}  // namespace
}  // namespace updater::shell
