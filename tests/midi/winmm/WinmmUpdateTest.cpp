// A whole update on the WinMM backend and the emulated device of the tests'
// own winmm.dll, the way the window runs one: the worker, the ports, the
// multimedia timer and the dispatcher on the input thread; with the input
// broken once, and as a multi-client MIDI service delivers it.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessContext.h"
#include "RunEndingPrinter.h"
#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "midi/PeriodicTimer.h"
#include "midi/winmm/WinmmMidiPlatform.h"
#include "midi/winmm/WinmmTimerPlatform.h"
#include "tests/midi/winmm/TestDeviceControl.h"
#include "update/DispatchOnArrival.h"
#include "update/ReplyDispatcher.h"
#include "update/RunSetup.h"
#include "update/UpdateWorker.h"

namespace updater::midi::winmm {
namespace {

using namespace std::chrono_literals;

struct UpdateCase {
    const char* label;
    std::vector<std::string> commands;  // to the tests' winmm.dll before the run
    unsigned dropped;                   // messages the input drops on the way
};

void PrintTo(const UpdateCase& c, std::ostream* out) {
    *out << c.label;
}

class WinmmUpdateTest : public ::testing::TestWithParam<UpdateCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(RestoreTestDeviceDefaults())
            << "winmm.dll is not the tests' own: is the override set for this program?";
    }
    void TearDown() override {
        RestoreTestDeviceDefaults();
        TestDeviceControl("mode normal");
    }
};

TEST_P(WinmmUpdateTest, WholeUpdateCompletes) {
    ASSERT_EQ(TestDeviceControl("mode update"), 0);
    for (const std::string& command : GetParam().commands) {
        ASSERT_EQ(TestDeviceControl(command), 0) << command;
    }

    WinmmMidiPlatform midi;
    WinmmTimerPlatform timers;
    HeadlessContext context;
    MidiOutPort out(midi);
    MidiInPort in(midi);
    const std::unique_ptr<ProgramStorage> storage = MakeProgramStorage();
    ReplyDispatcher dispatcher(context, in, out, *storage);
    RunSetup run{context, context, out, *storage, ScaledDown(updateTiming, 10),
                 FindPackageResource};
    PeriodicTimer timer(timers);
    DispatchOnArrival onArrival(dispatcher, timer);

    in.deviceId = 0;
    ASSERT_EQ(in.Open(), 1);
    ASSERT_EQ(out.Open(0), 1);
    in.SetMessageQueuedListener(&onArrival);
    ASSERT_NE(timer.Start(1, &DispatchOnArrival::OnReceiveTick, &onArrival), 0u);

    context.DisableRunControls();
    context.updateBusy = 1;
    context.replyEvent.Reset();
    auto worker = std::async(std::launch::async, [&] { return UpdateWorker(run); });
    const bool ended = worker.wait_for(120s) == std::future_status::ready;
    if (!ended) {
        out.Close();
        in.Close();
        context.replyEvent.Abort();
    }
    worker.wait();
    in.SetMessageQueuedListener(nullptr);
    timer.Stop();
    out.Close();
    in.Close();

    ASSERT_TRUE(ended) << "the run did not end";
    EXPECT_EQ(worker.get(), RunEnding::completed);
    EXPECT_EQ(context.StatusText(), "Version update completed.");
    EXPECT_TRUE(context.CallsOf(ContextCall::Kind::errorBox).empty());
    EXPECT_EQ(in.DroppedMessages(), GetParam().dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Input, WinmmUpdateTest,
    ::testing::Values(
        // The device's input buffer comes back broken once, between two
        // replies of the run: the run goes on, as the buffer went back.
        UpdateCase{"AfterABufferCameBackWithALongError", {"long-error-after 2"}, 1},
        // As a multi-client service delivers: every reply in pieces of a
        // few bytes, and whatever finds no buffer added dropped.
        UpdateCase{"InSixBytePiecesWithInputFindingNoBufferDropped",
                   {"input-piece-bytes 6", "input-when-dry drop"},
                   0}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace updater::midi::winmm
