// Where the MIDI service lets several programs open one port (as Windows 11's
// does), two of our runs on one device: the device lock, a named mutex, keeps
// the second off it with the in-use sentence before it sends anything.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "midi/winmm/WinmmMidiPlatform.h"
#include "midi/winmm/WinmmTimerPlatform.h"
#include "SharedText.h"
#include "shell/cli/CommandLineRun.h"
#include "shell/slots/NamedMutexDeviceLocks.h"
#include "tests/midi/winmm/TestDeviceControl.h"

namespace updater::midi::winmm {
namespace {

using namespace std::chrono_literals;
using shell::cli::CommandLineRun;
using shell::cli::CommandLineSetup;
using shell::cli::ExitStatus;
using shell::cli::PortChoice;

using updater::testing::SharedText;

struct Copy {
    SharedText outText;
    SharedText errText;
    std::ostream out{&outText};
    std::ostream err{&errText};
};

const std::string kDevice = "KIVU RX Tandem Series";

CommandLineSetup SetupFor(MidiBackend& midi, TimerPlatform& timers, Copy& copy,
                          session::DeviceLocks& locks) {
    CommandLineSetup setup{midi,     timers,   1,     PortChoice{{}, kDevice},
                           PortChoice{{}, kDevice}, copy.out, copy.err, false,
                           shell::ScaledDown(shell::DialogTiming{}, 10)};
    setup.deviceLocks = &locks;
    return setup;
}

TEST(SharedPortsLock, ASecondCopyOnADeviceWhosePortsAreSharedIsRefusedBeforeItSends) {
    ASSERT_TRUE(RestoreTestDeviceDefaults())
        << "winmm.dll is not the tests' own: is the override set for this program?";
    ASSERT_EQ(TestDeviceControl("mode update"), 0);
    ASSERT_EQ(TestDeviceControl("multi-client on"), 0);
    // Slow enough that the first run is still writing when the second starts.
    ASSERT_EQ(TestDeviceControl("link-rate 400000"), 0);

    WinmmMidiPlatform midi;
    WinmmTimerPlatform timers;
    shell::NamedMutexDeviceLocks locks;
    Copy first;
    Copy second;
    CommandLineRun firstRun(SetupFor(midi, timers, first, locks));
    auto firstStatus = std::async(std::launch::async, [&] { return firstRun.Run(); });
    const bool writing =
        WaitFor([&] { return first.outText.Text().find("Step 1/") != std::string::npos; }, 30s);
    if (!writing) {
        firstRun.Interrupt();  // so that the future can be waited for
    }
    ASSERT_TRUE(writing) << first.outText.Text() << first.errText.Text();

    CommandLineRun secondRun(SetupFor(midi, timers, second, locks));
    EXPECT_EQ(secondRun.Run(), ExitStatus::cannotStart);
    EXPECT_NE(second.errText.Text().find("The MIDI device \"" + kDevice +
                                         "\" is in use: another MIDI program holds it"),
              std::string::npos)
        << second.errText.Text();
    EXPECT_EQ(second.outText.Text().find("Step"), std::string::npos) << "it never ran";

    ASSERT_EQ(firstStatus.wait_for(120s), std::future_status::ready);
    EXPECT_EQ(firstStatus.get(), ExitStatus::completed) << first.errText.Text();
    RestoreTestDeviceDefaults();
    TestDeviceControl("mode normal");
}

}  // namespace
}  // namespace updater::midi::winmm
