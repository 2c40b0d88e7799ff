// kivu-device-emulator as a process, serving a pseudo-terminal in place of a
// raw MIDI device file: this test is the host on the other end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HostCommands.h"
#include "TempDirectory.h"
#include "emulator/FlashMemory.h"
#include "emulator/OldFirmware.h"
#include "emulator/program/SysExStream.h"

// POSIX leaves the declaration of this variable to the program. posix_spawn is given it below, so
// the emulator runs with the test's own environment.
extern char** environ;

namespace updater::emulator {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;
using shell::testing::TempDirectory;

// A file that does not exist reads as empty text, so the waiting conditions below can poll for a
// file before a command has created it.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes ReadBytes(const std::string& path) {
    const std::string text = ReadText(path);
    return {text.begin(), text.end()};
}

// The condition is tested before the deadline, so it runs at least once and a success found late
// still counts. It is called about every 10 ms and should be cheap and repeatable.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A pseudo-terminal: the device file's path is the terminal side; the host
// reads and writes the controlling side. A terminal-side descriptor stays
// open here so that the pair lives on while the program closes and reopens
// its side.
class PseudoTerminal {
  public:
    // A failure on the way leaves keep_ at -1, which Valid() reports. The order is fixed: the
    // terminal side can be opened only after grantpt and unlockpt.
    PseudoTerminal() {
        host_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (host_ < 0 || grantpt(host_) != 0 || unlockpt(host_) != 0) return;
        // ptsname returns a buffer that a later call may overwrite, so the name is copied at once.
        path_ = ptsname(host_);
        keep_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        tcgetattr(keep_, &settings);
        // Raw mode makes the line carry bytes unchanged. Otherwise the terminal would echo input,
        // hold it back until a line end, and treat values such as 0x03 or 0x0D specially.
        cfmakeraw(&settings);
        tcsetattr(keep_, TCSANOW, &settings);
        // The host side must not block, or the deadlines in Send() and Receive() could pass
        // unnoticed inside read or write.
        fcntl(host_, F_SETFL, O_NONBLOCK);
    }
    // Closing both descriptors takes the terminal away from a program that still has it open; one
    // test destroys the object early to play an unplugged device.
    ~PseudoTerminal() {
        if (keep_ >= 0) close(keep_);
        if (host_ >= 0) close(host_);
    }
    bool Valid() const { return keep_ >= 0; }
    const std::string& Path() const { return path_; }

    // A write may take just part of the message, so `offset` moves on by what was accepted and the
    // loop sends the rest. False means that 2 seconds were not enough.
    bool Send(const Bytes& message) {
        std::size_t offset = 0;
        const Clock::time_point deadline = Clock::now() + 2s;
        while (offset < message.size() && Clock::now() < deadline) {
            const ssize_t n = write(host_, message.data() + offset, message.size() - offset);
            if (n > 0) {
                offset += static_cast<std::size_t>(n);
            } else {
                pollfd out{host_, POLLOUT, 0};
                // Waits for room in short steps of 10 ms, so that the deadline is looked at again.
                poll(&out, 1, 10);
            }
        }
        return offset == message.size();
    }

    // The device's next whole message; none when it sends none in time.
    std::optional<Bytes> Receive(std::chrono::milliseconds limit = 2000ms) {
        const Clock::time_point deadline = Clock::now() + limit;
        // One read can complete several messages. They queue up in order, and those left over
        // answer later calls without reading again.
        while (pending_.empty()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The remaining time is cut to whole milliseconds, so less than one counts as run out;
            // poll never gets a negative limit, which would mean waiting forever.
            if (left.count() <= 0) return std::nullopt;
            pollfd in{host_, POLLIN, 0};
            poll(&in, 1, static_cast<int>(left.count()));
            std::uint8_t buffer[1024];
            const ssize_t n = read(host_, buffer, sizeof buffer);
            if (n > 0) {
                for (Bytes& m : replies_.Add(std::span(buffer, static_cast<std::size_t>(n))))
                    pending_.push_back(std::move(m));
            } else {
                std::this_thread::sleep_for(5ms);  // no terminal side open just now
            }
        }
        Bytes first = std::move(pending_.front());
        pending_.erase(pending_.begin());
        return first;
    }

    // Returns the oldest message waiting, so a reply that an earlier Send() left unread would be
    // taken for the answer to this one.
    std::optional<Bytes> Ask(const Bytes& message) {
        if (!Send(message)) return std::nullopt;
        return Receive();
    }

  private:
    int host_ = -1;
    int keep_ = -1;
    std::string path_;
    // Keeps the unfinished part of a message between reads; the limit of 65536 bytes is per
    // message.
    SysExStream replies_{1 << 16};
    std::vector<Bytes> pending_;
};

// Runs the emulator as a child process with its error output in a file. The destructor kills and
// reaps a child not yet seen to end, so a test that stops at a failed ASSERT leaves no process
// behind.
class Emulator {
  public:
    Emulator(const std::vector<std::string>& args, const std::string& errorsPath) {
        std::vector<std::string> all = {KIVU_DEVICE_EMULATOR};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of `all`, which must not change or go away before the
        // spawn. The list has to end in a null pointer.
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 2 goes to the file, which is emptied at each start: Errors() then shows the
        // messages of the latest program only.
        posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, KIVU_DEVICE_EMULATOR, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Emulator() {
        // Once the status has been collected, the process id may belong to another process, so it
        // must not be signalled any more.
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    void Signal(int signal) { kill(pid_, signal); }
    // The exit status, once the program has ended within `limit`.
    std::optional<int> Exit(std::chrono::milliseconds limit) {
        // Polls without blocking, so a program that hangs costs `limit` and gives no status.
        // Calling it again after the end is fine: the status found earlier is kept.
        WaitFor(
            [&] {
                int status = 0;
                // Death by a signal is put above the usual exit codes, as shells do: SIGKILL, 9,
                // gives 137 and cannot be mistaken for a clean 0.
                if (waitpid(pid_, &status, WNOHANG) == pid_)
                    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_.has_value();
            },
            limit);
        return status_;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class DeviceEmulatorProcess : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(terminal.Valid()); }
    std::string Errors() { return ReadText(dir / "errors.txt"); }
    // Waits until the program says it serves the device.
    bool Serving() {
        // The error file is the program's only sign of readiness here, so it is read again until
        // the word turns up.
        return WaitFor([&] { return Errors().find("serving") != std::string::npos; }, 5000ms);
    }

    // `dir` must stay ahead of `flashOut`, whose initial value is made from it.
    TempDirectory dir;
    PseudoTerminal terminal;
    const std::string flashOut = dir / "flash.bin";
};

// The factor 31 is odd, so each run of 256 bytes holds every value once, starting 7, 38, 69. That
// includes values above 0x7F, which a SysEx body cannot carry as they are.
Bytes Pattern(std::size_t length) {
    Bytes data(length);
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return data;
}

TEST_F(DeviceEmulatorProcess, AnswersAnUpdateAndItsFlashHoldsTheBlockAtTheEnd) {
    Emulator program({"--rawmidi", terminal.Path(), "--update-mode", "--flash-out", flashOut},
                     dir / "errors.txt");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(Serving()) << Errors();

    const std::optional<Bytes> identity = terminal.Ask(IdentityRequest());
    ASSERT_TRUE(identity) << Errors();
    ASSERT_EQ(identity->size(), 15u);
    // Compares just the fixed head of the MIDI identity reply; the rest is covered by the length
    // alone.
    EXPECT_EQ(Bytes(identity->begin(), identity->begin() + 5),
              (Bytes{0xF0, 0x7E, 0x00, 0x06, 0x02}));
    EXPECT_EQ(terminal.Ask(OpenSession()), Status(0));
    EXPECT_EQ(terminal.Ask(StartUpdate()), Status(0));
    constexpr std::uint32_t address = 0x10000;
    const Bytes block = Pattern(4096);
    // The range is erased before it is written, as flash memory requires, and only this one block
    // of 4096 bytes.
    EXPECT_EQ(terminal.Ask(EraseRange(address, 4096)), Status(0));
    EXPECT_EQ(terminal.Ask(WriteBlock(address, block)), Status(0));
    // A block whose CRC fails is refused over this link too.
    Bytes damaged = WriteBlock(address + 4096, block);
    // Flipping the lowest bit leaves a data byte below 0x80, so the message still arrives whole
    // and the damage is left for the CRC to find.
    damaged[20] ^= 0x01;
    EXPECT_NE(terminal.Ask(damaged), Status(0));

    program.Signal(SIGINT);
    // The flash file is complete only once the program has ended, so it is read after this.
    EXPECT_EQ(program.Exit(5000ms), 0) << Errors();
    Bytes expected = OldFirmwareImage();
    // Apart from the one block the old image must be unchanged, which also shows that the refused
    // block left no trace.
    std::copy(block.begin(), block.end(), expected.begin() + address);
    const Bytes flash = ReadBytes(flashOut);
    // The size is settled first, and the contents are compared inside EXPECT_TRUE so that a
    // difference does not print both images.
    ASSERT_EQ(flash.size(), FlashMemory::size);
    EXPECT_TRUE(flash == expected);
}

// The device starts in normal mode, where StartUpdate() is answered with 11 and leads to a
// restart. The same request answered with 0 afterwards proves the change of mode.
TEST_F(DeviceEmulatorProcess, RestartsIntoUpdateModeThroughTheRestartCommand) {
    const std::string marker = dir / "restarted";
    // The command appends to the marker file, so a second run would leave two lines and fail the
    // exact comparison below.
    Emulator program({"--rawmidi", terminal.Path(), "--restart-command",
                      "echo restarted >> '" + marker + "'", "--flash-out", flashOut},
                     dir / "errors.txt");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(Serving()) << Errors();
    EXPECT_EQ(terminal.Ask(OpenSession()), Status(0));
    EXPECT_EQ(terminal.Ask(StartUpdate()), Status(11));
    // It restarts a moment after its answer.
    ASSERT_TRUE(WaitFor([&] { return ReadText(marker) == "restarted\n"; }, 10s)) << Errors();
    // The marker shows merely that the command ran; this message shows that the program has its
    // device file open again.
    ASSERT_TRUE(WaitFor([&] { return Errors().find("open again") != std::string::npos; }, 5s))
        << Errors();
    EXPECT_EQ(terminal.Ask(StartUpdate()), Status(0)) << Errors();

    program.Signal(SIGTERM);
    EXPECT_EQ(program.Exit(5000ms), 0) << Errors();
    // Nothing was erased or written, so the restart must have kept the flash as it was.
    EXPECT_EQ(ReadBytes(flashOut), OldFirmwareImage());
}

TEST_F(DeviceEmulatorProcess, AnInjectedDetachRunsTheDetachAndAttachCommands) {
    const std::string marker = dir / "plug";
    Emulator program({"--rawmidi", terminal.Path(), "--update-mode", "--faults",
                      "open#1:detach=100", "--detach-command", "echo away >> '" + marker + "'",
                      "--attach-command", "echo back >> '" + marker + "'"},
                     dir / "errors.txt");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(Serving()) << Errors();
    // Sent without waiting for a reply, since the fault takes the device away on this very message
    // and Ask() would use up its 2 seconds.
    ASSERT_TRUE(terminal.Send(OpenSession()));
    // Both commands append to one file, so its text proves their order as well as that each ran
    // once.
    ASSERT_TRUE(WaitFor([&] { return ReadText(marker) == "away\nback\n"; }, 5s))
        << ReadText(marker) << Errors();
    ASSERT_TRUE(WaitFor([&] { return Errors().find("open again") != std::string::npos; }, 5s))
        << Errors();
    // The detached message got no answer; the next one does.
    EXPECT_EQ(terminal.Ask(OpenSession()), Status(0)) << Errors();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Exit(5000ms), 0) << Errors();
}

TEST_F(DeviceEmulatorProcess, ADeviceThatDoesNotComeBackEndsTheProgramAndTheFlashIsStillWritten) {
    // The program is given a link instead of the terminal's own path. The restart command removes
    // the link, so the device name disappears although the terminal lives on.
    const std::string link = dir / "midi";
    std::filesystem::create_symlink(terminal.Path(), link);
    Emulator program({"--rawmidi", link, "--restart-command", "rm '" + link + "'",
                      "--reappear-timeout", "200", "--flash-out", flashOut},
                     dir / "errors.txt");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(Serving()) << Errors();
    EXPECT_EQ(terminal.Ask(StartUpdate()), Status(11));
    // No signal is sent: the program must give up by itself after 200 ms, with status 3, and still
    // write the flash.
    EXPECT_EQ(program.Exit(10s), 3) << Errors();
    EXPECT_NE(Errors().find("did not come back within 200 ms"), std::string::npos) << Errors();
    EXPECT_EQ(ReadBytes(flashOut), OldFirmwareImage());
}

TEST_F(DeviceEmulatorProcess, ADeviceFileThatFailsOnItsOwnIsWaitedForAndServedAgain) {
    // Held by pointer so that this terminal can be destroyed in the middle of the test. The link
    // gives the program one lasting name while the terminal behind it is exchanged.
    auto first = std::make_unique<PseudoTerminal>();
    const std::string link = dir / "midi";
    std::filesystem::create_symlink(first->Path(), link);
    Emulator program({"--rawmidi", link, "--update-mode"}, dir / "errors.txt");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(Serving()) << Errors();
    EXPECT_EQ(first->Ask(OpenSession()), Status(0));

    // Unplugged from outside: the file fails, and another one comes up later.
    first.reset();
    ASSERT_TRUE(WaitFor([&] { return Errors().find("went away") != std::string::npos; }, 5s))
        << Errors();
    // Leaves the device missing for a while, so the program has to wait for it and not just open
    // it again at once.
    std::this_thread::sleep_for(300ms);
    PseudoTerminal second;
    // create_symlink fails on a name that exists, so the old link has to go first.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.Path(), link);
    ASSERT_TRUE(WaitFor([&] { return Errors().find("is back") != std::string::npos; }, 5s))
        << Errors();
    // The answer arrives at the second terminal, so the program has really followed the link to
    // its new target.
    EXPECT_EQ(second.Ask(OpenSession()), Status(0)) << Errors();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Exit(5000ms), 0) << Errors();
}

// Status 2 stands for arguments and an unusable flash file, 3 for a device that cannot be opened.
// The last case expects the complaint about the flash file, so that path has to be tried before
// the device `x`.
TEST_F(DeviceEmulatorProcess, SaysWhyItCannotStart) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {"no device file", {"--rawmidi", dir / "absent"}, 3, "cannot open"},
        {"bad argument", {"--rawmidi", "x", "--alsa"}, 2, "exclude each other (see --help)"},
        {"flash-out unwritable",
         {"--rawmidi", "x", "--flash-out", dir / "no/such/dir"},
         2,
         "cannot write the flash"},
    };
    for (const auto& c : cases) {
        Emulator program(c.args, dir / "errors.txt");
        ASSERT_TRUE(program.Started());
        EXPECT_EQ(program.Exit(5000ms), c.status) << c.name;
        // The text is looked for only after the exit, when the program can write no more of it.
        EXPECT_NE(Errors().find(c.says), std::string::npos) << c.name << ": " << Errors();
    }
}

}  // namespace
}  // namespace updater::emulator
