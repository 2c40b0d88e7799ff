// vm-slow-usb-midi: a USB-MIDI device in the test VM that takes the host's
// bytes slowly, so that the host's kernel must wait for it. It serves the
// USB-MIDI class's bulk endpoints itself through gadgetfs, reads the host's
// packets at a set rate, records every whole SysEx message it received, and
// hands the bytes to the emulated device through a pseudo-terminal
// (kivu-device-emulator --rawmidi LINK). SIGUSR1 unplugs it and plugs it in
// again: the emulated device's restart. SIGTERM or SIGINT end it.
#include <pthread.h>
#include <signal.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GadgetFsDevice.h"
#include "MidiBridge.h"
#include "PtyEnd.h"
#include "StoppableThread.h"
#include "support/DecimalNumber.h"

namespace {

using namespace vmtest;

constexpr const char* kUsage = R"(Usage: vm-slow-usb-midi [options]
  --gadget-dir DIR       where gadgetfs is mounted (default /dev/gadget)
  --bytes-per-ms N       how many MIDI bytes a millisecond the device takes
                         from the host, 1 to 1000000 (default 5)
  --slow-bytes N         the rate holds for the first N bytes only (default 0:
                         for every byte)
  --then-bytes-per-ms N  the rate after them, 0 for none (default 0)
  --log FILE             write each whole SysEx message received, one line of
                         hex bytes each
  --pty-link PATH        hand the bytes to a pseudo-terminal whose slave PATH
                         links to; without it the bytes are only recorded
SIGUSR1: unplug and plug in again (300 ms away). SIGTERM, SIGINT: end.
Exit: 0 ended by a signal, 2 bad arguments, 3 the device could not be made.
)";

struct Options {
    std::string gadgetDir = "/dev/gadget";
    PaceRates rates;
    std::string logPath;
    std::string ptyLink;
};

void Say(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cerr << "vm-slow-usb-midi: " << line << std::endl;
}

// Empty when the arguments are usable, else why not.
std::string Parse(const std::vector<std::string>& args, Options& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 >= args.size() || args[i + 1].empty()) return a + " needs a value";
        const std::string& v = args[++i];
        const auto number = [&](std::uint32_t min, std::uint32_t max, auto& into) {
            const auto n = updater::support::ParseDecimal(v, max);
            if (!n || *n < min) {
                return a + " must be from " + std::to_string(min) + " to " + std::to_string(max);
            }
            into = *n;
            return std::string();
        };
        std::string error;
        if (a == "--gadget-dir") {
            options.gadgetDir = v;
        } else if (a == "--bytes-per-ms") {
            error = number(1, 1'000'000, options.rates.slowBytesPerMs);
        } else if (a == "--slow-bytes") {
            error = number(0, 4'000'000'000, options.rates.slowBytes);
        } else if (a == "--then-bytes-per-ms") {
            error = number(0, 1'000'000, options.rates.thenBytesPerMs);
        } else if (a == "--log") {
            options.logPath = v;
        } else if (a == "--pty-link") {
            options.ptyLink = v;
        } else {
            return "unknown argument: " + a;
        }
        if (!error.empty()) return error;
    }
    return "";
}

enum class Request { none, restart, end };

class Requests {
  public:
    void Post(Request r) {
        {
            std::lock_guard lock(mutex_);
            if (request_ != Request::end) request_ = r;
        }
        changed_.notify_all();
    }
    Request Take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return request_ != Request::none; });
        const Request r = request_;
        if (r != Request::end) request_ = Request::none;
        return r;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Request request_ = Request::none;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    Options options;
    if (const std::string error = Parse(args, options); !error.empty()) {
        std::cerr << "vm-slow-usb-midi: " << error << "\n" << kUsage;
        return 2;
    }

    sigset_t handled;
    sigemptyset(&handled);
    for (const int s : {SIGUSR1, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, s);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    StoppableThread::InstallWakeSignal();

    std::FILE* log = nullptr;
    if (!options.logPath.empty()) {
        log = std::fopen(options.logPath.c_str(), "w");
        if (log == nullptr) {
            Say("cannot write " + options.logPath);
            return 2;
        }
    }
    PtyEnd pty;
    if (!options.ptyLink.empty()) {
        if (const std::string error = pty.Open(options.ptyLink); !error.empty()) {
            Say(error);
            return 3;
        }
        Say("bytes go to " + pty.SlavePath() + " (" + options.ptyLink + ")");
    }

    MidiBridge bridge(
        options.rates, pty.Master(),
        [log](const std::string& line) {
            if (log == nullptr) return;
            std::fputs(line.c_str(), log);
            std::fputc('\n', log);
            std::fflush(log);
        },
        Say);
    GadgetFsDevice device(
        options.gadgetDir, DeviceStrings{}, Say,
        [&bridge](int outFd, int inFd) { bridge.Start(outFd, inFd); },
        [&bridge] {
            bridge.Stop();
            bridge.Reset();
        });

    Requests requests;
    std::thread signals([&] {
        int received = 0;
        while (sigwait(&handled, &received) == 0) {
            if (received == SIGUSR1) {
                requests.Post(Request::restart);
            } else {
                requests.Post(Request::end);
                return;
            }
        }
    });

    int status = 0;
    if (const std::string error = device.Connect(); !error.empty()) {
        Say(error);
        status = 3;
        requests.Post(Request::end);
    } else {
        Say("taking " + std::to_string(options.rates.slowBytesPerMs) + " bytes/ms" +
            (options.rates.slowBytes == 0
                 ? std::string()
                 : " for the first " + std::to_string(options.rates.slowBytes) + " bytes, then " +
                       (options.rates.thenBytesPerMs == 0
                            ? std::string("as fast as they come")
                            : std::to_string(options.rates.thenBytesPerMs) + " bytes/ms")));
    }
    while (status == 0 && requests.Take() == Request::restart) {
        device.Disconnect();
        pty.Flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (const std::string error = device.Connect(); !error.empty()) {
            Say(error);
            status = 3;
        }
    }
    device.Disconnect();
    if (status != 0) kill(getpid(), SIGTERM);  // ends the signal thread
    signals.join();

    const ReceivedSummary s = bridge.Summary();
    const double seconds = std::chrono::duration<double>(s.firstToLast).count();
    char line[256];
    std::snprintf(line, sizeof line,
                  "received %llu bytes, %zu whole messages, %zu cut, %zu packets of other cables; "
                  "first to last byte %.3f s",
                  static_cast<unsigned long long>(s.bytes), s.messages, s.cutMessages,
                  s.otherCablePackets, seconds);
    Say(line);
    if (log != nullptr) std::fclose(log);
    return status;
}
