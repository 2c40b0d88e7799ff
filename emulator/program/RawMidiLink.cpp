/*
 * Serves the emulated device through a raw MIDI device file or a terminal. Attach opens the file
 * and starts a reader thread, which cuts the incoming bytes into SysEx messages and passes them to
 * the handler; SendToHost writes replies to the same descriptor. Detach stops and joins the reader
 * before it closes the file. The reason set by SetNextReason before an Attach or Detach decides
 * which command runs and how long opening is retried. mutex_ guards the descriptor and handle,
 * while stopping_ together with the stop_ pipe ends the reader.
 */
#include "emulator/program/RawMidiLink.h"

#include <fcntl.h>
#include <poll.h>
#include <sound/asound.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "emulator/program/ShellCommand.h"
#include "emulator/program/SysExStream.h"

namespace updater::emulator {
namespace {

using Clock = std::chrono::steady_clock;

// Paces both OpenWithin and WaitForReturn.
constexpr std::chrono::milliseconds retryPause{50};
// A reply that cannot be written in this time is given up: the host is not
// reading.
constexpr std::chrono::seconds writeTimeout{2};
// The kernel's raw MIDI input buffer is one page by default: a whole block
// arriving while the reader is late would overflow it.
constexpr std::size_t rawMidiInputBuffer = 64 * 1024;

// A terminal passes bytes through untouched only in raw mode.
void MakeRaw(int fd) {
    // If the settings cannot be read, the terminal is left as it is.
    termios settings{};
    if (tcgetattr(fd, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(fd, TCSANOW, &settings);
    }
}

void EnlargeRawMidiInput(int fd) {
    snd_rawmidi_params params{};
    params.stream = SNDRV_RAWMIDI_STREAM_INPUT;
    params.buffer_size = rawMidiInputBuffer;
    // Lets poll report input from the first byte on, so a short message is not held back until
    // more arrives.
    params.avail_min = 1;
    // Not a raw MIDI device, or an old kernel: the default buffer will do.
    ioctl(fd, SNDRV_RAWMIDI_IOCTL_PARAMS, &params);
}

// Never negative, because poll takes a negative timeout as "wait forever". A deadline that has
// passed gives 0, which makes poll only look and return.
int MillisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

RawMidiLink::RawMidiLink(std::string path, RawMidiHooks hooks, Report report, Report lost)
    : path_(std::move(path)),
      hooks_(std::move(hooks)),
      report_(std::move(report)),
      lost_(std::move(lost)) {}

RawMidiLink::~RawMidiLink() {
    // Both flags are set before the signal, so the woken reader finds them. The file is closed
    // only after the join, when nothing reads from it any more.
    closing_ = true;
    stopping_ = true;
    stop_.Signal();
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
}

std::string RawMidiLink::LastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

int RawMidiLink::Open(std::string& error) const {
    // O_NONBLOCK stays on for the life of the descriptor: Read and SendToHost wait in poll and
    // expect EAGAIN. O_NOCTTY keeps a terminal from becoming the program's controlling terminal.
    const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    struct stat info {};
    // Terminals are character devices too, so this test has to come first.
    if (isatty(fd)) {
        MakeRaw(fd);
    } else if (fstat(fd, &info) == 0 && S_ISCHR(info.st_mode)) {
        EnlargeRawMidiInput(fd);
    }
    return fd;
}

// Tries at least once, even with no time left, and leaves the last attempt's message in `error`.
// It looks at closing_ and not at stopping_, which is still set from the preceding Detach and
// would end the retries at once.
int RawMidiLink::OpenWithin(std::chrono::milliseconds time, std::string& error) {
    const Clock::time_point deadline = Clock::now() + time;
    for (;;) {
        const int fd = Open(error);
        if (fd >= 0 || closing_ || Clock::now() >= deadline) {
            return fd;
        }
        std::this_thread::sleep_for(retryPause);
    }
}

void RawMidiLink::RunHook(const char* what, const std::string& command) const {
    if (command.empty()) {
        return;
    }
    report_(std::string("running the ") + what + " command");
    const int status = RunShellCommand(command);
    if (status != 0) {
        report_(std::string("the ") + what + " command failed (exit status " +
                std::to_string(status) + ")");
    }
}

RawMidiLink::DeviceHandle RawMidiLink::Attach(const std::string&, const std::string&,
                                              HostMessageHandler onHostMessage) {
    // Taking the reason also resets it, so a later call that nobody announced counts as the
    // owner's.
    const PlugReason reason = nextReason_.exchange(PlugReason::owner);
    {
        std::lock_guard lock(mutex_);
        if (handle_ != 0 || !stop_.Valid()) {
            return 0;
        }
    }
    // Only a fault has a command for the way back; after a restart, the restart command already
    // ran in Detach.
    if (reason == PlugReason::fault) {
        RunHook("attach", hooks_.attachCommand);
    }
    std::string error;
    // The owner gets a single try, so a wrong path fails at once, while a file coming back gets
    // the full reappearTimeout.
    const int fd =
        reason == PlugReason::owner ? Open(error) : OpenWithin(hooks_.reappearTimeout, error);
    if (fd < 0) {
        {
            std::lock_guard lock(mutex_);
            lastError_ = error;
        }
        if (reason != PlugReason::owner && !closing_) {
            lost_(path_ + " did not come back within " +
                  std::to_string(hooks_.reappearTimeout.count()) + " ms: " + error);
        }
        return 0;
    }
    DeviceHandle handle = 0;
    {
        std::lock_guard lock(mutex_);
        fd_ = fd;
        // Handles count up from 1 and are not reset, so one from before a restart no longer
        // matches; 0 means not attached.
        handle = handle_ = ++lastHandle_;
    }
    if (reason == PlugReason::restart) {
        report_(path_ + " open again, in update mode");
    } else if (reason == PlugReason::fault) {
        report_(path_ + " open again");
    }
    // The previous Detach left the flag set and the pipe signalled. Both must be cleared before
    // the thread starts, or the new reader would end at once.
    stopping_ = false;
    stop_.Drain();
    reader_ =
        std::thread([this, onHostMessage = std::move(onHostMessage)] { Read(onHostMessage); });
    return handle;
}

void RawMidiLink::Detach(DeviceHandle device) {
    const PlugReason reason = nextReason_.exchange(PlugReason::owner);
    {
        std::lock_guard lock(mutex_);
        if (device == 0 || device != handle_) {
            return;
        }
    }
    stopping_ = true;
    stop_.Signal();
    // Joined without holding mutex_, since the reader may need it to finish. For the same reason
    // the message handler must not call Detach: it runs on the thread being joined.
    if (reader_.joinable()) reader_.join();
    {
        std::lock_guard lock(mutex_);
        // Already -1 if the reader was waiting for a lost file.
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        handle_ = 0;
    }
    if (reason == PlugReason::restart) {
        report_("restarting into update mode");
        RunHook("restart", hooks_.restartCommand);
    } else if (reason == PlugReason::fault) {
        report_("detached (injected fault)");
        RunHook("detach", hooks_.detachCommand);
    }
}

bool RawMidiLink::SendToHost(DeviceHandle device, std::span<const std::uint8_t> bytes) {
    // Held for the whole message, so replies cannot mix and the descriptor cannot be closed or
    // replaced halfway.
    std::lock_guard lock(mutex_);
    if (device == 0 || device != handle_ || fd_ < 0) {
        return false;
    }
    const Clock::time_point deadline = Clock::now() + writeTimeout;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        // May take only part: if 256 of 300 bytes go out, the next round offers the remaining 44.
        // The deadline covers the whole message, and a false result can follow a partial write.
        const ssize_t written = write(fd_, bytes.data() + offset, bytes.size() - offset);
        if (written > 0) {
            offset += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno != EAGAIN) {
            return false;
        }
        pollfd out{fd_, POLLOUT, 0};
        if (poll(&out, 1, MillisecondsUntil(deadline)) <= 0 || (out.revents & POLLOUT) == 0) {
            return false;
        }
    }
    return true;
}

void RawMidiLink::Read(HostMessageHandler onHostMessage) {
    SysExStream stream(LongestHostMessage());
    std::vector<std::uint8_t> buffer(4096);
    int fd = -1;
    {
        std::lock_guard lock(mutex_);
        // A local copy is enough for reading without the lock, because only this thread replaces
        // fd_ while it runs.
        fd = fd_;
    }
    while (!stopping_) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_.ReadFd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) {
            break;
        }
        // Input is tested before hang-up, so bytes that arrived before the file went away are
        // still read. End of file and real read errors fall through to the recovery below.
        if ((fds[0].revents & POLLIN) != 0) {
            const ssize_t got = read(fd, buffer.data(), buffer.size());
            if (got > 0) {
                for (const auto& message :
                     stream.Add(std::span(buffer.data(), static_cast<std::size_t>(got)))) {
                    onHostMessage(message);
                }
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
        } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
            continue;
        }
        // The file failed under us: the gadget was unplugged from outside.
        report_(path_ + " went away; waiting for it to come back");
        {
            std::lock_guard lock(mutex_);
            close(fd_);
            // SendToHost fails from here until the file is back; the handle stays valid
            // throughout.
            fd_ = -1;
        }
        // The start of a cut message must not be joined to bytes that arrive after the return.
        stream.Reset();
        fd = WaitForReturn();
        if (fd < 0) {
            break;
        }
        {
            std::lock_guard lock(mutex_);
            fd_ = fd;
        }
        report_(path_ + " is back");
    }
}

int RawMidiLink::WaitForReturn() {
    while (!stopping_) {
        std::string error;
        const int fd = Open(error);
        if (fd >= 0) {
            return fd;
        }
        pollfd stop{stop_.ReadFd(), POLLIN, 0};
        // A pause that a stop signal cuts short.
        poll(&stop, 1, static_cast<int>(retryPause.count()));
    }
    return -1;
}

}  // namespace updater::emulator
