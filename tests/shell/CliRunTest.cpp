// One command-line update against an emulated device, in process, with the
// times scaled down: each ending and its exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include "DialogRig.h"
#include "PackageFlash.h"
#include "PackageResource.h"
#include "emulator/EmulatedDevice.h"
#include "midi/virtual/VirtualBus.h"
#include "shell/cli/CommandLineRun.h"

namespace updater::shell::cli {
namespace {

using namespace std::chrono_literals;
using emulator::DeviceMode;
using emulator::EmulatedDevice;
using emulator::Fault;
using emulator::MessageKind;

// An output stream whose text another thread may read while it is written.
class SharedText : public std::streambuf {
  public:
    std::string Text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

  protected:
    int overflow(int c) override {
        if (c != traits_type::eof()) {
            std::lock_guard lock(mutex_);
            text_ += static_cast<char>(c);
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard lock(mutex_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

struct SharedStream {
    SharedText text;
    std::ostream stream{&text};
    std::string str() const { return text.Text(); }
};

struct CliRig {
    midi::VirtualBus bus;
    EmulatedDevice device{bus, "KIVU RX Tandem Series"};
    SharedStream out;
    SharedStream err;

    CliRig() {
        device.SetMode(DeviceMode::normal);
        device.SetRestartTiming({10ms, 10ms});
    }
    CommandLineSetup Setup(std::optional<PortChoice> in = {},
                           std::optional<PortChoice> outPort = {}) {
        return {bus,        bus,     1,
                in,         outPort, out.stream,
                err.stream, false,   ScaledDown(DialogTiming{}, testing::timeDivisor)};
    }
};

TEST(CliRun, CompletesThroughTheRestartWithStatusZero) {
    CliRig rig;
    ASSERT_TRUE(rig.device.Attach());
    CommandLineRun run(rig.Setup());
    EXPECT_EQ(run.Run(), ExitStatus::completed);
    EXPECT_TRUE(updater::testing::FlashHoldsPackage(rig.device, FindPackageResource()));
    const std::string out = rig.out.str();
    for (const char* line :
         {"KIVU RX-14 Tandem System v1.20 Updater\n", "MIDI IN:  [0] KIVU RX Tandem Series\n",
          "Ready for firmware update! Please restart the device.\n",
          "Waiting for the device to restart...\n", "Step 0/4\n", "Erasing Flash memory.\n",
          "100%  Data transmit  921600 / 921600 \n", "Step 4/4\n", "Version update completed.\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
    }
    EXPECT_EQ(rig.err.str(), "");
}

TEST(CliRun, EachEndingHasItsStatus) {
    const struct {
        const char* what;
        std::function<void(CliRig&)> setUp;
        std::optional<PortChoice> in;
        ExitStatus status;
        const char* error;
    } cases[] = {
        {"error in the run",
         [](CliRig& r) { r.device.AddFault(Fault::Refuse(MessageKind::openSession, 3)); },
         {},
         ExitStatus::updateError,
         "Error: Transfer error occurred.\n"},
        {"no device",
         [](CliRig& r) { r.device.Detach(); },
         {},
         ExitStatus::cannotStart,
         "Error: Can't open MIDI Out device.\n"},
        {"port refused",
         [](CliRig& r) { r.bus.Refuse(midi::BusOperation::inputOpen); },
         {},
         ExitStatus::cannotStart,
         "Error: Can't open MIDI In device.\n"},
        {"named port missing", [](CliRig&) {}, PortChoice{{}, "Nothing"}, ExitStatus::usage,
         "No MIDI IN port \"Nothing\" (see --list)\n"},
        {"numbered port missing", [](CliRig&) {}, PortChoice{5, {}}, ExitStatus::usage,
         "No MIDI IN port 5 (see --list)\n"},
    };
    for (const auto& c : cases) {
        CliRig rig;
        ASSERT_TRUE(rig.device.Attach());
        c.setUp(rig);
        CommandLineRun run(rig.Setup(c.in));
        EXPECT_EQ(run.Run(), c.status) << c.what;
        EXPECT_EQ(rig.err.str(), c.error) << c.what;
    }
}

TEST(CliRun, PortsChosenByNameOrNumberAreUsed) {
    CliRig rig;
    EmulatedDevice other(rig.bus, "Other");
    ASSERT_TRUE(other.Attach());
    rig.device.SetMode(DeviceMode::update);
    ASSERT_TRUE(rig.device.Attach());
    CommandLineRun run(rig.Setup(PortChoice{1, {}}, PortChoice{{}, "KIVU RX Tandem Series"}));
    EXPECT_EQ(run.Run(), ExitStatus::completed);
    EXPECT_NE(rig.out.str().find("MIDI IN:  [1] KIVU RX Tandem Series\n"), std::string::npos);
    EXPECT_EQ(other.Received().Size(), 0u);
}

TEST(CliRun, InterruptEndsLikeClosingTheWindow) {
    const struct {
        const char* what;
        std::function<void(CliRig&)> setUp;
        std::function<bool(CliRig&)> reached;
        ExitStatus status;
    } cases[] = {
        {"waiting for the restart",
         [](CliRig& r) {
             r.device.SetRestartTiming({std::chrono::hours(1), 0ms});
         },
         [](CliRig& r) { return r.out.str().find("Waiting") != std::string::npos; },
         ExitStatus::interruptedWaiting},
        {"waiting for a reply",
         [](CliRig& r) { r.device.AddFault(Fault::Drop(MessageKind::identityRequest)); },
         [](CliRig& r) { return r.device.Received().Size() > 0; }, ExitStatus::interrupted},
        {"writing blocks",
         [](CliRig& r) {
             r.device.SetMode(DeviceMode::update);
             r.device.SetFlashTiming({0ns, 2us});
         },
         [](CliRig& r) { return r.device.Received().CountOf(MessageKind::writeBlock) > 5; },
         ExitStatus::interrupted},
    };
    for (const auto& c : cases) {
        CliRig rig;
        c.setUp(rig);
        ASSERT_TRUE(rig.device.Attach());
        CommandLineRun run(rig.Setup());
        std::atomic<bool> stop{false};
        ExitStatus status = ExitStatus::completed;
        std::chrono::steady_clock::duration afterInterrupt{};
        std::thread runner([&] {
            status = run.Run();
            stop = true;
        });
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (!stop && std::chrono::steady_clock::now() < limit) {
            if (c.reached(rig)) {
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        const auto start = std::chrono::steady_clock::now();
        run.Interrupt();
        runner.join();
        afterInterrupt = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_LT(afterInterrupt, 1s) << c.what;
        EXPECT_EQ(rig.err.str(), "") << c.what;
    }
}

}  // namespace
}  // namespace updater::shell::cli
