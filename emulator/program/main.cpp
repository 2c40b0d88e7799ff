// The emulated device as a program of its own: on a raw MIDI device file
// (the firmware of a USB-MIDI gadget) or on the ALSA sequencer. See
// ProgramUsageText for the options and the exit statuses.
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "emulator/FlashMemory.h"
#include "emulator/OldFirmware.h"
#include "emulator/program/ProgramOptions.h"
#include "emulator/program/RawMidiLink.h"
#include "emulator/program/SeqLink.h"
#include "support/OutputFile.h"
#include "support/PrintableText.h"

namespace {

using updater::emulator::ProgramExit;
using updater::support::Printable;

constexpr const char* programName = "kivu-device-emulator";

int ToInt(ProgramExit status) {
    return static_cast<int>(status);
}

// Lines from several threads, one whole line at a time.
void Say(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cerr << programName << ": " << line << std::endl;
}

// Signals that end the program, and the one that ends the signal thread.
sigset_t HandledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
        sigaddset(&set, s);
    }
    return set;
}

// What ends the serving: a signal, or the device lost for good.
class Ending {
  public:
    void End(ProgramExit status) {
        {
            std::lock_guard lock(mutex_);
            if (!status_) status_ = status;
        }
        ended_.notify_all();
    }
    ProgramExit Wait() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return status_.has_value(); });
        return *status_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<ProgramExit> status_;
};

// Serves the device until the ending; returns its flash at that moment.
ProgramExit Serve(const updater::emulator::ProgramOptions& options, Ending& ending,
                  std::vector<std::uint8_t>& flash) {
    using namespace updater::emulator;
    const auto lost = [&ending](const std::string& why) {
        Say(why);
        ending.End(ProgramExit::noDevice);
    };
    std::unique_ptr<RawMidiLink> rawMidi;
    std::unique_ptr<SeqLink> seq;
    updater::midi::VirtualBusDeviceSide* link = nullptr;
    if (options.transport == Transport::rawMidi) {
        rawMidi = std::make_unique<RawMidiLink>(options.devicePath, options.hooks, Say, lost);
        link = rawMidi.get();
    } else {
        seq = std::make_unique<SeqLink>(options.clientName, Say, lost);
        link = seq.get();
    }

    ProgramExit status = ProgramExit::stopped;
    {
        EmulatedDevice device(*link, options.clientName);
        if (rawMidi) {
            device.SetPlugObserver(
                [&rawMidi](PlugReason reason) { rawMidi->SetNextReason(reason); });
        }
        device.PresetFlash(0, OldFirmwareImage());
        device.SetFlashTiming({std::chrono::nanoseconds(0), options.device.flashTimePerByte});
        device.SetMode(options.device.startMode);
        device.SetRestartTiming(RestartTiming{});
        for (const Fault& fault : options.device.faults) {
            device.AddFault(fault);
        }
        if (!device.Attach()) {
            Say(rawMidi
                    ? "cannot open " + Printable(options.devicePath) + ": " + rawMidi->LastError()
                    : seq->LastError());
            status = ProgramExit::noDevice;
        } else {
            Say(std::string("serving ") +
                (rawMidi ? Printable(options.devicePath) : "the sequencer") + " in " +
                (options.device.startMode == DeviceMode::update ? "update" : "normal") + " mode");
            status = ending.Wait();
        }
        if (rawMidi) rawMidi->Close();
        flash = device.ReadFlash(0, FlashMemory::size).value_or(std::vector<std::uint8_t>{});
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any thread starts, so that only the signal thread takes them.
    const sigset_t signals = HandledSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const updater::emulator::ParsedProgramArguments parsed =
        updater::emulator::ParseProgramArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::cerr << programName << ": " << parsed.error << " (see --help)\n";
        return ToInt(ProgramExit::usage);
    }
    const updater::emulator::ProgramOptions& options = parsed.options;
    if (options.help) {
        std::cout << updater::emulator::ProgramUsageText();
        return ToInt(ProgramExit::stopped);
    }

    // Opened first, so that a path that cannot be written stops the program at once.
    std::FILE* flashOut = nullptr;
    const std::string& flashOutPath = options.device.flashOutPath;
    if (!flashOutPath.empty()) {
        std::string error;
        flashOut = updater::support::OpenOutputFile(flashOutPath, error);
        if (flashOut == nullptr) {
            Say("cannot write the flash to " + updater::support::Printable(flashOutPath) + ": " +
                error);
            return ToInt(ProgramExit::usage);
        }
    }

    Ending ending;
    std::thread signalThread([&signals, &ending] {
        int received = 0;
        while (sigwait(&signals, &received) == 0 && received != SIGUSR1) {
            ending.End(ProgramExit::stopped);
        }
    });
    std::vector<std::uint8_t> flash;
    ProgramExit status = Serve(options, ending, flash);
    pthread_kill(signalThread.native_handle(), SIGUSR1);
    signalThread.join();

    if (flashOut != nullptr) {
        std::string error;
        if (!updater::support::WriteAndClose(flashOut, flash, error)) {
            Say("cannot write the flash to " + updater::support::Printable(flashOutPath) + ": " +
                error);
            if (status == ProgramExit::stopped) {
                status = ProgramExit::flashOutFailed;
            }
        }
    }
    return ToInt(status);
}
